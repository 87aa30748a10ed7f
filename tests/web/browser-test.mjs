// Drives the web page in a real Chromium against a running program:
//   node browser-test.mjs SETUP_LINK SIM_OUTPUT SIM_INPUT SHOT_DIR
// SETUP_LINK is the "Web page: .../setup?token=..." link the program wrote,
// SIM_OUTPUT the file the simulator prints its output changes to, SIM_INPUT a
// named pipe the simulator reads its console commands from, SHOT_DIR where the
// screenshots go. Exits 0 when every step passed, 1 at the first that failed.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [setupLink, simOutput, simInput, shotDir] = process.argv.slice(2);
if (!shotDir) {
  console.error('usage: browser-test.mjs SETUP_LINK SIM_OUTPUT SIM_INPUT SHOT_DIR');
  process.exit(2);
}
const origin = new URL(setupLink).origin;
const PASSWORD = 'first-password-1';
const NEW_PASSWORD = 'second-password-2';
const WAIT = 10000; // ceiling for anything the page or the board has to do

let browser;
let page;
let step = 'start';
const pageProblems = [];

function fail(reason) {
  throw new Error(reason);
}

// ---------- what the page shows ----------

async function visible(selector) {
  await page.locator(selector).waitFor({ state: 'visible', timeout: WAIT });
}

// Waits until the element's text matches the expression.
async function text(selector, pattern) {
  try {
    await page.waitForFunction(
      ([sel, source, flags]) => new RegExp(source, flags).test(document.querySelector(sel)?.textContent ?? ''),
      [selector, pattern.source, pattern.flags], { timeout: WAIT });
  } catch {
    const shown = await page.locator(selector).textContent().catch(() => '(none)');
    fail(`${selector} shows "${shown}", not ${pattern}`);
  }
}

// Waits until a row of the next switchings comes from the rule (present) or
// none does. Rows are told apart by their cells: the table's text runs one
// row's "rule 1" into the next row's date.
async function previewFromRule(ruleId, present) {
  const from = `rule ${ruleId}`;
  try {
    await page.waitForFunction(([source, wanted]) => {
      const rows = [...document.querySelectorAll('#preview-rows tr')];
      const found = rows.some((row) => row.cells[1]?.textContent === 'Power1' &&
        row.cells[2]?.textContent === 'ON' && row.cells[3]?.textContent === source);
      const anyFrom = rows.some((row) => row.cells[3]?.textContent === source);
      return wanted ? found : !anyFrom;
    }, [from, present], { timeout: WAIT });
  } catch {
    const shown = await page.locator('#preview-rows').textContent().catch(() => '(none)');
    fail(`#preview-rows shows "${shown}", ${present ? 'with no' : 'still with a'} row from ${from}`);
  }
}

async function attribute(selector, name, value) {
  try {
    await page.waitForFunction(([sel, n, v]) => document.querySelector(sel)?.getAttribute(n) === v,
      [selector, name, value], { timeout: WAIT });
  } catch {
    fail(`${selector} has ${name}="${await page.getAttribute(selector, name)}", not "${value}"`);
  }
}

// Clicks and answers the status the program gave the request to the API path
// that the click made.
async function clickAnswered(selector, apiPath) {
  const [answer] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === apiPath, { timeout: WAIT }),
    page.click(selector),
  ]);
  return answer.status();
}

async function refused(selector, apiPath, wanted) {
  const status = await clickAnswered(selector, apiPath);
  if (status !== wanted) fail(`${apiPath} answered ${status}, not ${wanted}`);
}

// ---------- the simulator ----------

function simPrinted(line) {
  return fs.readFileSync(simOutput, 'utf8').split('\n').some((l) => l.trim() === line);
}

async function simPrints(line) {
  for (let waited = 0; waited < WAIT; waited += 100) {
    if (simPrinted(line)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  fail(`the simulator did not print ${line}`);
}

function simCount(line) {
  return fs.readFileSync(simOutput, 'utf8').split('\n').filter((l) => l.trim() === line).length;
}

async function simPrintsAgain(line, before) {
  for (let waited = 0; waited < WAIT; waited += 100) {
    if (simCount(line) > before) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  fail(`the simulator did not print ${line} again`);
}

function simCommand(line) {
  fs.appendFileSync(simInput, `${line}\n`);
}

// ---------- requests of a script of our own ----------

// Answers the status, and the body read as JSON (null when there is none).
function call(method, apiPath, { body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const request = http.request(new URL(apiPath, origin), {
      method,
      headers: { ...headers, ...(data ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {}) },
    }, (answer) => {
      let text = '';
      answer.setEncoding('utf8');
      answer.on('data', (chunk) => { text += chunk; });
      answer.on('end', () => {
        let json = null;
        try { json = JSON.parse(text); } catch { /* no JSON body */ }
        resolve({ status: answer.statusCode, json });
      });
    });
    request.on('error', reject);
    request.end(data);
  });
}

async function sessionCookie() {
  const cookie = (await page.context().cookies(origin)).find((c) => c.name === 'quorvel_session');
  if (!cookie) fail('no quorvel_session cookie after logging in');
  return `quorvel_session=${cookie.value}`;
}

// ---------- dates ----------

const pad = (n) => String(n).padStart(2, '0');
function day(offset) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return { iso: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`,
           shown: `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())}` };
}

async function shoot(name, width, height, colorScheme = 'light') {
  await page.emulateMedia({ colorScheme });
  await page.setViewportSize({ width, height });
  // The whole page at that viewport, with transitions run to their end.
  await page.screenshot({ path: path.join(shotDir, name), fullPage: true, animations: 'disabled' });
}

// ---------- the run ----------

async function run() {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.on('pageerror', (e) => pageProblems.push(`script error: ${e.message}`));
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) pageProblems.push(`refused by the browser: ${m.text()}`);
  });

  step = 'the setup link opens the password form';
  await page.goto(setupLink);
  await visible('#setup-form');

  step = 'a short password is refused';
  await page.fill('#setup-password', 'short');
  await page.fill('#setup-repeat', 'short');
  await refused('#setup-form button[type=submit]', '/api/v1/setup', 422);
  await text('#setup-error', /\S/);
  if (!(await page.isVisible('#setup-form'))) fail('the setup form went away');

  step = 'the chosen password leads to the controller';
  await page.fill('#setup-password', PASSWORD);
  await page.fill('#setup-repeat', PASSWORD);
  await page.click('#setup-form button[type=submit]');
  await visible('#view-main');
  if (new URL(page.url()).search.includes('token')) fail('the setup token stayed in the address');

  step = 'the state stream shows the board';
  await text('#board-state', /^open$/);
  await text('#output-1-state', /^OFF$/);
  await attribute('#output-1', 'aria-checked', 'false');
  await text('#input-1', /^OFF$/);

  step = 'switching Power1 on reaches the board and shows ON';
  await page.click('#output-1');
  await simPrints('Power1=1');
  await attribute('#output-1', 'aria-checked', 'true');
  await text('#output-1-state', /^ON$/);

  step = 'the read-back line comes through the message stream';
  await text('#messages', /Power1 status: On/);
  step = 'the setup link stays out of the page';
  if ((await page.textContent('#messages')).includes('token=')) fail('the message stream carried the setup link');

  step = 'a pulse from the page switches Power1 on and counts down';
  await page.click('#output-1');
  await attribute('#output-1', 'aria-checked', 'false');
  const onBefore = simCount('Power1=1');
  await page.fill('#pulse-seconds', '30');
  const pulsed = await clickAnswered('#pulse-start', '/api/v1/outputs/1/pulse');
  if (pulsed !== 200) fail(`the pulse got ${pulsed}, not 200`);
  await simPrintsAgain('Power1=1', onBefore);
  await attribute('#output-1', 'aria-checked', 'true');
  await text('#output-1-pulse', /^pulse: OFF in (2[0-9]|30) s$/);

  step = 'an input switched on the board shows';
  simCommand('input 1 on');
  await text('#input-1', /^ON$/);

  step = 'a cycle under 5 s is refused with the program\'s text';
  await page.fill('#cycle-timer1', '3');
  await page.fill('#cycle-timer2', '3');
  await refused('#cycle-start', '/api/v1/cycle', 422);
  await text('#cycle-error', /Timer1 < 5 && Timer2 < 5/);
  await text('#cycle-state', /^stopped$/);

  step = 'a schedule record ending before its start is refused';
  await page.selectOption('#schedule-output', 'Power2');
  await page.selectOption('#schedule-state', 'OFF');
  await page.fill('#schedule-start', day(2).iso);
  await page.fill('#schedule-end', day(1).iso);
  await page.fill('#schedule-time', '08:00:00');
  await refused('#schedule-form button[type=submit]', '/api/v1/schedule', 422);
  await text('#schedule-error', /\S/);
  if ((await page.locator('#schedule-rows tr').count()) !== 0) fail('a refused record was listed');

  step = 'a schedule record is added';
  await page.fill('#schedule-start', day(1).iso);
  await page.fill('#schedule-end', day(8).iso);
  await page.click('#schedule-form button[type=submit]');
  const row = page.locator('#schedule-rows tr');
  await row.first().waitFor({ timeout: WAIT });
  const cells = await row.first().locator('td').allTextContents();
  const wanted = ['Power2', 'OFF', day(1).shown, day(8).shown, '08:00:00'];
  if (wanted.some((v, i) => cells[i] !== v)) fail(`the record shows ${JSON.stringify(cells)}, not ${JSON.stringify(wanted)}`);
  await text('#schedule-error', /^$/);

  step = 'the next switchings show the record';
  await text('#preview-rows', /Power2OFFrecord 1/);
  await text('#preview-rows tr:first-child td:first-child', /^\d{4}-\d{2}-\d{2} 08:00:00 [+-]\d{2}:\d{2}$/);

  step = 'a rule at no time of day is refused with the program\'s text';
  await page.fill('#rule-when', '25:00');
  await refused('#rule-form button[type=submit]', '/api/v1/rules', 400);
  await text('#rules-error', /not a time of day/);
  if ((await page.locator('#rules-rows tr').count()) !== 0) fail('a refused rule was listed');

  step = 'a rule is added';
  await page.selectOption('#rule-output', 'Power1');
  await page.selectOption('#rule-state', 'ON');
  await page.fill('#rule-when', '21:15');
  await page.fill('#rule-name', 'porch light');
  await page.uncheck('#rule-days input[value=sun]');
  const added = await clickAnswered('#rule-form button[type=submit]', '/api/v1/rules');
  if (added !== 201) fail(`the rule got ${added}, not 201`);
  const ruleRow = page.locator('#rules-rows tr');
  await ruleRow.first().waitFor({ timeout: WAIT });
  const ruleId = await ruleRow.first().getAttribute('data-id');
  const ruleCells = await ruleRow.first().locator('td').allTextContents();
  const ruleWanted = [`${ruleId}porch light`, 'Power1', 'ON', '21:15:00', 'Mon–Sat', 'always'];
  if (ruleWanted.some((v, i) => ruleCells[i] !== v)) {
    fail(`the rule shows ${JSON.stringify(ruleCells)}, not ${JSON.stringify(ruleWanted)}`);
  }
  await text('#rules-error', /^$/);

  step = 'the next switchings show the rule';
  await previewFromRule(ruleId, true);

  step = 'a rule switched off leaves the next switchings, and comes back on';
  const toggle = `#rules-rows tr[data-id="${ruleId}"] input[type=checkbox]`;
  if ((await clickAnswered(toggle, `/api/v1/rules/${ruleId}`)) !== 200) fail('switching the rule off was refused');
  await previewFromRule(ruleId, false);
  if (await page.isChecked(toggle)) fail('the rule still shows as enabled');
  if ((await clickAnswered(toggle, `/api/v1/rules/${ruleId}`)) !== 200) fail('switching the rule on was refused');
  await previewFromRule(ruleId, true);
  if (!(await page.isChecked(toggle))) fail('the rule does not show as enabled');

  step = 'screenshots';
  await shoot('web-1280x800.png', 1280, 800);
  await shoot('web-390x844.png', 390, 844);
  await shoot('web-390x844-dark.png', 390, 844, 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize({ width: 1280, height: 800 });

  step = 'the schedule record is deleted';
  await row.first().locator('button').click();
  await page.locator('#schedule-rows tr').first().waitFor({ state: 'detached', timeout: WAIT });
  await visible('#schedule-empty');
  await text('#preview-rows', /^(?![\s\S]*record 1)/);

  step = 'the rule is deleted';
  if ((await clickAnswered(`#rules-rows tr[data-id="${ruleId}"] button`, `/api/v1/rules/${ruleId}`)) !== 204) {
    fail('deleting the rule was refused');
  }
  await page.locator('#rules-rows tr').first().waitFor({ state: 'detached', timeout: WAIT });
  await visible('#rules-empty');
  await visible('#preview-empty');

  step = 'a state-changing request from a foreign origin is refused';
  const cookie = await sessionCookie();
  const { status: foreign } = await call('PUT', '/api/v1/outputs',
    { body: { 2: true }, headers: { Cookie: cookie, Origin: 'http://evil.example' } });
  if (foreign !== 403) fail(`a foreign Origin got ${foreign}, not 403`);
  if (simPrinted('Power2=1')) fail('the refused request switched Power2');
  const { status: own } = await call('PUT', '/api/v1/outputs', { body: { 2: true }, headers: { Cookie: cookie, Origin: origin } });
  if (own !== 200) fail(`the same request from the page's origin got ${own}, not 200`);
  await simPrints('Power2=1');
  await attribute('#output-2', 'aria-checked', 'true');

  step = 'the program serves its OpenAPI document';
  const served = await call('GET', '/api/v1/openapi.json', { headers: { Cookie: cookie } });
  const file = JSON.parse(fs.readFileSync(new URL('../../resources/web/openapi.json', import.meta.url), 'utf8'));
  if (served.status !== 200) fail(`GET /api/v1/openapi.json got ${served.status}`);
  if (JSON.stringify(served.json) !== JSON.stringify(file)) fail('the served OpenAPI document is not resources/web/openapi.json');

  step = 'a token is made, works for a script, and is revoked';
  await page.fill('#token-name', 'script');
  await page.click('#token-form button[type=submit]');
  await visible('#token-new');
  const token = await page.inputValue('#token-new-value');
  if (!token) fail('the new token was not shown');
  await text('#token-list', /script/);
  const bearer = { Authorization: `Bearer ${token}` };
  let { status } = await call('GET', '/api/v1/state', { headers: bearer });
  if (status !== 200) fail(`the new token got ${status} for the state`);
  await page.click('#token-list button');
  await text('#token-result', /revoked/);
  ({ status } = await call('GET', '/api/v1/state', { headers: bearer }));
  if (status !== 401) fail(`a revoked token got ${status}, not 401`);

  step = 'the password is changed only with the right current one';
  await page.fill('#password-current', 'not-the-password');
  await page.fill('#password-new', NEW_PASSWORD);
  await refused('#password-form button[type=submit]', '/api/v1/password', 403);
  await text('#password-error', /\S/);
  // A wrong current password counts as a failed login: this address waits
  // a second before the next try is checked.
  await page.waitForTimeout(1200);
  await page.fill('#password-current', PASSWORD);
  await page.fill('#password-new', NEW_PASSWORD);
  await page.click('#password-form button[type=submit]');
  await text('#password-result', /changed/);

  step = 'a request without a session returns to the login view';
  await context.clearCookies();
  await page.click('#output-1');
  await visible('#view-login');

  step = 'the new password logs in';
  await page.fill('#login-password', NEW_PASSWORD);
  await page.click('#login-form button[type=submit]');
  await visible('#view-main');
  await text('#output-2-state', /^ON$/);

  step = 'logging out, then a wrong password is refused';
  await page.click('#logout');
  await visible('#view-login');
  await page.fill('#login-password', PASSWORD);
  await refused('#login-form button[type=submit]', '/api/v1/login', 401);
  await text('#login-error', /\S/);
  if (await page.isVisible('#view-main')) fail('a wrong password logged in');

  step = 'no script error and nothing refused by the browser';
  if (pageProblems.length) fail(pageProblems.join('\n'));
}

try {
  await run();
  console.log('PASS: the web page');
} catch (e) {
  console.error(`FAIL at "${step}": ${e.message}`);
  if (pageProblems.length) console.error(pageProblems.join('\n'));
  if (page) await page.screenshot({ path: path.join(shotDir, 'web-failure.png'), fullPage: true }).catch(() => {});
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
}
