// What the host needs to know at the venue, from the statistics: the PC on
// battery, a firewall that keeps phones out, and whether any phone has come
// yet. A member the server does not report shows nothing.

export const ISOLATION =
  "Guest and venue Wi-Fi often keep devices apart (client isolation): use a network where devices can reach each other, such as your own travel router or this PC's mobile hotspot";
export const STAY_CONNECTED = 'If a phone says the Wi-Fi has no internet, choose to stay connected';

export function batteryText(power) {
  const n = Number.isInteger(power.batteryPercent) ? ` (${power.batteryPercent} %)` : '';
  return `This PC is running on battery${n}. Plug it in for the event.`;
}

export const blockedText = (f) =>
  `Windows Firewall blocks phones on ${f.network || f.address} (${f.category} network): run Allow-Phones.cmd in the program's folder, or set this network to Private.`;

const FIREWALL_STATE = {
  open: 'Windows Firewall lets phones in',
  blocked: 'Windows Firewall blocks phones (see above)',
  unknown: 'Firewall: not known here; it must let phones reach this program',
};

const firewallOf = (stats) => (Array.isArray(stats.firewall) ? stats.firewall : []);

// The firewall entry of the address phones are shown (its host), else the
// first one.
function entryFor(stats, url) {
  let host = '';
  try {
    host = new URL(url).hostname;
  } catch {
    // no address: the first entry
  }
  const all = firewallOf(stats);
  return all.find((f) => f.address === host) || all[0];
}

export function VenueCards({ stats, url }) {
  const blocked = firewallOf(stats).filter((f) => f.state === 'blocked');
  const phones = stats.phones;
  const entry = entryFor(stats, url);
  return (
    <>
      {stats.power?.onBattery === true && (
        <section class="card notice-card power-card" role="alert">
          <p>{batteryText(stats.power)}</p>
        </section>
      )}
      {blocked.length > 0 && (
        <section class="card notice-card firewall-card" role="alert">
          {blocked.map((f) => (
            <p key={f.address}>{blockedText(f)}</p>
          ))}
        </section>
      )}
      {phones && phones.lastTenMinutes === 0 && phones.firstSeenAt === null && (
        <section class="card notice-card phones-card">
          <h2 class="card-title">No phone has reached this PC yet</h2>
          <ul class="checklist">
            <li>{`The phone is on the same network as this PC${entry?.network ? `: ${entry.network}` : ''}`}</li>
            {url && (
              <li>
                {'Or type this address on the phone: '}
                <strong>{url}</strong>
              </li>
            )}
            {entry && <li>{FIREWALL_STATE[entry.state] || FIREWALL_STATE.unknown}</li>}
            <li>{ISOLATION}</li>
            <li>{STAY_CONNECTED}</li>
          </ul>
        </section>
      )}
      {Number.isInteger(phones?.lastTenMinutes) && (phones.lastTenMinutes > 0 || phones.firstSeenAt) && (
        <p class="phones-line">{`${phones.lastTenMinutes} ${phones.lastTenMinutes === 1 ? 'phone' : 'phones'} in the last 10 minutes`}</p>
      )}
    </>
  );
}
