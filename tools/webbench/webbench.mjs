// Measures the web API of a running program on loopback:
//   node webbench.mjs BASE_URL TOKEN PID
// GET /api/v1/state latency (median, p95) and requests per second with 8
// clients; PUT /api/v1/outputs to the matching `state` event (median); and
// 200 open event streams: the idle program's CPU share and memory per stream.
// Uses only Node's own modules.
import http from 'node:http';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

const [base, token, pid] = process.argv.slice(2);
const url = new URL(base);
const headers = { Authorization: `Bearer ${token}` };

function request(agent, method, path, body, localAddress) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request({ host: url.hostname, port: url.port, method, path, agent, localAddress,
      headers: { ...headers, ...(data ? { 'Content-Type': 'application/json' } : {}) } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const p95 = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length * 0.95)]; };
const ms = (ns) => Number(ns) / 1e6;

async function stateLatency() {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  for (let i = 0; i < 200; ++i) await request(agent, 'GET', '/api/v1/state');
  const times = [];
  for (let i = 0; i < 2000; ++i) {
    const t0 = process.hrtime.bigint();
    const r = await request(agent, 'GET', '/api/v1/state');
    times.push(ms(process.hrtime.bigint() - t0));
    if (r.status !== 200) throw new Error(`state: ${r.status} ${r.body}`);
  }
  agent.destroy();
  console.log(`GET /api/v1/state: median ${median(times).toFixed(3)} ms, p95 ${p95(times).toFixed(3)} ms (2000 sequential, keep-alive)`);
}

async function stateThroughput() {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  let done = 0;
  const end = Date.now() + 5000;
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (Date.now() < end) { await request(agent, 'GET', '/api/v1/state'); ++done; }
  }));
  agent.destroy();
  console.log(`GET /api/v1/state: ${Math.round(done / 5)} requests/s with 8 clients`);
}

// An event stream that calls onEvent(name, data) for each event.
function openStream(localAddress, onEvent) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: url.hostname, port: url.port, path: '/api/v1/events', headers, localAddress,
      agent: false }, (res) => {
      if (res.statusCode !== 200) { reject(new Error(`events: ${res.statusCode}`)); return; }
      let buffer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end); buffer = buffer.slice(end + 2);
          let name = 'message', data = '';
          for (const line of block.split('\n')) {
            if (line.startsWith('event:')) name = line.slice(6).trim();
            else if (line.startsWith('data:')) data += line.slice(5).trim();
          }
          if (data && onEvent) onEvent(name, data);
        }
      });
      resolve(req);
    });
    req.on('error', reject);
  });
}

async function switchToEvent() {
  let waiting = null;
  const stream = await openStream(undefined, (name, data) => {
    if (name !== 'state' || !waiting) return;
    const state = JSON.parse(data).outputs[0].state;
    if (state === waiting.want) { const w = waiting; waiting = null; w.resolve(); }
  });
  await sleep(300);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  // One request per output per remote tick goes out at once; space them out.
  for (let i = 0; i < 30; ++i) {
    const on = i % 2 === 0;
    const seen = new Promise((resolve) => { waiting = { want: on ? 'on' : 'off', resolve }; });
    const t0 = process.hrtime.bigint();
    const r = await request(agent, 'PUT', '/api/v1/outputs', { 1: on });
    if (r.status !== 200) throw new Error(`outputs: ${r.status} ${r.body}`);
    await seen;
    times.push(ms(process.hrtime.bigint() - t0));
    await sleep(1100);
  }
  agent.destroy();
  stream.destroy();
  console.log(`PUT /api/v1/outputs to the state event: median ${median(times).toFixed(2)} ms, p95 ${p95(times).toFixed(2)} ms (30 switchings)`);
}

function cpuTicks() {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}
function rssKiB() {
  return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

async function idleStreams() {
  const count = 200;
  await sleep(1000);
  const before = rssKiB();
  const streams = [];
  // Spread over loopback addresses: one address may hold only so many.
  for (let i = 0; i < count; ++i) streams.push(await openStream(`127.0.0.${2 + (i % 50)}`));
  await sleep(2000);
  const after = rssKiB();
  const seconds = 20;
  const t0 = cpuTicks();
  await sleep(seconds * 1000);
  const ticks = cpuTicks() - t0;
  const hz = 100;
  console.log(`${count} open event streams: idle CPU ${(100 * ticks / hz / seconds).toFixed(2)} % of a core over ${seconds} s, ` +
              `memory ${((after - before) / count).toFixed(1)} KiB per stream (RSS ${before} -> ${after} KiB)`);
  for (const s of streams) s.destroy();
}

await stateLatency();
await stateThroughput();
await switchToEvent();
await idleStreams();
