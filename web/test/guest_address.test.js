import { describe, expect, it } from 'vitest';

import { guestAddress, isLoopbackUrl } from '../src/guest_address.js';

describe('isLoopbackUrl', () => {
  it.each([
    ['http://localhost:8080/', true],
    ['https://LOCALHOST/', true],
    ['http://app.localhost:8080/', true],
    ['http://127.0.0.1:8080/', true],
    ['http://127.5.6.7/', true],
    ['http://[::1]:8080/', true],
    ['http://192.168.1.20:8080/', false],
    ['http://party.lan/', false],
    ['http://127.0.0.1.example.com/', false],
    ['http://localhostess.example/', false],
    ['not a url', false],
    ['', false],
  ])('%s → %s', (url, loopback) => {
    expect(isLoopbackUrl(url)).toBe(loopback);
  });
});

describe('guestAddress', () => {
  const lan = ['http://192.168.1.20:8080/', 'http://10.0.0.5:8080/'];
  it.each([
    ['a LAN guestUrl stands, whatever is stored', { guestUrl: 'http://party.lan/', lanUrls: lan }, lan[1], { url: 'http://party.lan/', loopback: false, choices: [] }],
    ['localhost gives way to the first LAN address', { guestUrl: 'http://localhost:8080/', lanUrls: lan }, null, { url: lan[0], loopback: true, choices: lan }],
    ['the stored choice wins among them', { guestUrl: 'http://localhost:8080/', lanUrls: lan }, lan[1], { url: lan[1], loopback: true, choices: lan }],
    ['a stored address no longer offered is ignored', { guestUrl: 'http://127.0.0.1:8080/', lanUrls: lan }, 'http://172.16.0.9:8080/', { url: lan[0], loopback: true, choices: lan }],
    ['no LAN address: localhost stays, with the warning', { guestUrl: 'http://localhost:8080/', lanUrls: [] }, null, { url: 'http://localhost:8080/', loopback: true, choices: [] }],
    ['a server without lanUrls', { guestUrl: 'http://[::1]:8080/' }, null, { url: 'http://[::1]:8080/', loopback: true, choices: [] }],
  ])('%s', (_, stats, stored, expected) => {
    expect(guestAddress(stats, stored)).toEqual(expected);
  });
});
