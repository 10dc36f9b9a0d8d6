// The peer that the upload benchmark compares with: @tus/server over
// @tus/file-store as a plain node:http server on loopback, with the same
// upload path as the server under test and a GET /health of its own.
//
//   node peer-tus.mjs --port N --dir FOLDER

import http from 'node:http';

import { FileStore } from '@tus/file-store';
import { Server } from '@tus/server';

import { parseArgs } from './client.mjs';

const args = parseArgs(process.argv.slice(2));
const tus = new Server({ path: '/api/uploads', datastore: new FileStore({ directory: args.dir }) });

const server = http.createServer((req, res) => {
  if (req.url === '/health') {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('ok');
    return;
  }
  if (req.url.startsWith('/api/uploads')) {
    tus.handle(req, res);
    return;
  }
  res.writeHead(404);
  res.end();
});
server.listen(Number(args.port), '127.0.0.1');
process.on('SIGTERM', () => server.close(() => process.exit(0)));
