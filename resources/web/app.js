// The Quorvel web page: login, first-start setup, and the controller view
// kept live by the server's event stream. No framework and no build step;
// the page runs under "default-src 'self'", so it sets no inline styles or
// handlers and changes the look through classes only.
'use strict';

(() => {
  const API = '/api/v1';
  const MESSAGES_KEPT = 50;
  const $ = (id) => document.getElementById(id);

  // ---------- views ----------

  const views = ['view-loading', 'view-login', 'view-setup', 'view-main'];
  let scheduleReload = 0; // the pending reload of the schedule list
  let previewReload = 0;  // the pending reload of the next switchings
  let previewTimer = 0;   // reloads them every minute while the controller shows

  function show(view) {
    for (const id of views) $(id).hidden = id !== view;
    const inMain = view === 'view-main';
    $('logout').hidden = !inMain;
    $('live').hidden = !inMain;
    $('footer').hidden = !inMain;
    if (!inMain) {
      stopEvents();
      clearTimeout(scheduleReload);
      clearTimeout(previewReload);
      clearInterval(previewTimer);
      previewTimer = 0;
    }
  }

  function say(el, text) {
    el.textContent = text || '';
  }

  function notice(text) {
    const el = $('notice');
    el.textContent = text || '';
    el.hidden = !text;
  }

  // ---------- requests ----------

  class Unauthorized extends Error {}

  // Sends a request; answers {status, body, headers}. A 401 on a path that
  // needs a session leaves the controller for the login view.
  async function request(method, path, body, { loginOn401 = true } = {}) {
    const init = { method, credentials: 'same-origin', headers: { Accept: 'application/json' } };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let answer;
    try {
      answer = await fetch(path, init);
    } catch (e) {
      throw new Error('The program does not answer. Is it running?');
    }
    let data = null;
    const type = answer.headers.get('Content-Type') || '';
    if (answer.status !== 204 && /json/.test(type)) {
      try { data = await answer.json(); } catch (e) { data = null; }
    }
    if (answer.status === 401 && loginOn401) {
      // A late answer after leaving the controller changes nothing.
      if (!$('view-main').hidden) showLogin('Your session has ended. Please log in again.');
      throw new Unauthorized('Not logged in.');
    }
    return { status: answer.status, body: data, headers: answer.headers };
  }

  // The text of a refusal: the problem's detail, or a plain fallback.
  function refusal(answer, fallback) {
    const detail = answer.body && typeof answer.body.detail === 'string' ? answer.body.detail.trim() : '';
    return detail || fallback || `The program refused (${answer.status}).`;
  }

  // Runs an action behind a form or button; errors go to the given element.
  async function act(errorEl, action) {
    say(errorEl, '');
    try {
      await action();
    } catch (e) {
      if (!(e instanceof Unauthorized)) say(errorEl, e.message);
    }
  }

  // ---------- start ----------

  async function start() {
    notice('');
    let session;
    try {
      session = (await request('GET', `${API}/session`, undefined, { loginOn401: false })).body;
    } catch (e) {
      show('view-loading');
      say($('view-loading'), e.message);
      return;
    }
    if (!session) {
      show('view-loading');
      say($('view-loading'), 'The program gave no session state.');
      return;
    }
    const setupToken = location.pathname === '/setup' ? new URLSearchParams(location.search).get('token') : null;
    if (session.authenticated) {
      leaveSetupAddress();
      showMain();
    } else if (!session.passwordSet && setupToken) {
      showSetup();
    } else if (!session.passwordSet) {
      showLogin('No password is set yet. Open the setup link that the program wrote at its start.');
    } else {
      leaveSetupAddress();
      showLogin(setupToken ? 'A password is already set: log in with it.' : '');
    }
  }

  // The setup token is spent once used: keep it out of the address bar.
  function leaveSetupAddress() {
    if (location.pathname === '/setup') history.replaceState(null, '', '/');
  }

  // ---------- login ----------

  function showLogin(note) {
    show('view-login');
    say($('login-note'), note);
    $('login-note').hidden = !note;
    $('login-password').value = '';
    $('login-password').focus();
  }

  $('login-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const errorEl = $('login-error');
    act(errorEl, async () => {
      const password = $('login-password').value;
      if (!password) throw new Error('Enter the password.');
      const answer = await request('POST', `${API}/login`, { password }, { loginOn401: false });
      if (answer.status === 204 || answer.status === 200) {
        $('login-password').value = '';
        showMain();
      } else if (answer.status === 401) {
        throw new Error(refusal(answer, 'Wrong password.'));
      } else if (answer.status === 429) {
        const wait = answer.headers.get('Retry-After');
        throw new Error(`Too many attempts. Try again in ${wait || 'a few'} seconds.`);
      } else {
        throw new Error(refusal(answer));
      }
    });
  });

  $('logout').addEventListener('click', async () => {
    notice('');
    try {
      await request('POST', `${API}/logout`, {}, { loginOn401: false });
      showLogin('You are logged out.');
    } catch (e) {
      notice(e.message);
    }
  });

  // ---------- setup ----------

  function showSetup() {
    show('view-setup');
    $('setup-password').focus();
  }

  $('setup-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act($('setup-error'), async () => {
      const password = $('setup-password').value;
      if (password !== $('setup-repeat').value) throw new Error('The two passwords differ.');
      const token = new URLSearchParams(location.search).get('token') || '';
      const answer = await request('POST', `${API}/setup`, { token, password }, { loginOn401: false });
      if (answer.status === 204 || answer.status === 200) {
        $('setup-password').value = '';
        $('setup-repeat').value = '';
        leaveSetupAddress();
        showMain();
      } else if (answer.status === 403) {
        throw new Error(refusal(answer, 'This setup link is no longer valid.'));
      } else if (answer.status === 422) {
        throw new Error(refusal(answer, 'The password is too short: use at least 8 characters.'));
      } else {
        throw new Error(refusal(answer));
      }
    });
  });

  // ---------- the controller view ----------

  function showMain() {
    show('view-main');
    for (const id of ['outputs-error', 'cycle-error', 'schedule-error', 'preview-error', 'rules-error',
                      'password-error', 'token-error', 'password-result', 'token-result', 'rules-result']) say($(id), '');
    $('token-new').hidden = true;
    $('token-new-value').value = '';
    fillScheduleDefaults();
    cycleEdited = false;
    $('main').focus();
    startEvents();
    act($('schedule-error'), loadSchedule);
    act($('rules-error'), loadRules);
    act($('token-error'), loadTokens);
    // Moments pass and rules reach new days without any change to tell.
    clearInterval(previewTimer);
    previewTimer = setInterval(previewSoon, 60 * 1000);
  }

  // ----- snapshot -----

  const OUTPUT_TEXT = { on: 'ON', off: 'OFF', unknown: 'unknown' };
  const BOARD_TEXT = { open: 'open', lost: 'lost', looking: 'looking', closed: 'closed' };
  let snapshot = null;
  let cycleEdited = false;

  function setBadge(el, text, kind) {
    el.textContent = text;
    el.className = `badge ${kind}`;
  }

  function render(state) {
    if (!state) return;
    snapshot = state;
    for (const output of state.outputs || []) {
      const button = $(`output-${output.number}`);
      if (!button) continue;
      const on = output.state === 'on';
      button.setAttribute('aria-checked', on ? 'true' : 'false');
      button.classList.toggle('on', on);
      button.classList.toggle('off', output.state === 'off');
      button.classList.toggle('unknown', output.state !== 'on' && output.state !== 'off');
      say($(`output-${output.number}-name`), output.name || `Power${output.number}`);
      say($(`output-${output.number}-state`), OUTPUT_TEXT[output.state] || 'unknown');
      notePulse(output.number, output.pulse);
      const option = $(`pulse-output-${output.number}`);
      if (option) say(option, output.name || `Power${output.number}`);
    }
    for (const input of state.inputs || []) {
      const el = $(`input-${input.number}`);
      if (!el) continue;
      say($(`input-${input.number}-name`), input.name || `Input${input.number}`);
      setBadge(el, OUTPUT_TEXT[input.state] || 'unknown', input.state === 'on' ? 'good' : input.state === 'off' ? 'calm' : 'muted');
    }
    if (state.board) {
      say($('board-port'), state.board.port || '–');
      const kind = { open: 'good', lost: 'bad', looking: 'warn', closed: 'muted' }[state.board.state] || 'muted';
      setBadge($('board-state'), BOARD_TEXT[state.board.state] || 'unknown', kind);
    }
    if (state.cycle) {
      const running = !!state.cycle.running;
      setBadge($('cycle-state'), running ? 'running' : 'stopped', running ? 'good' : 'muted');
      $('cycle-start').disabled = running;
      $('cycle-stop').disabled = !running;
      // What the user is typing stays; otherwise show the program's timers.
      if (!cycleEdited || running) {
        $('cycle-timer1').value = state.cycle.timer1 ?? '';
        $('cycle-timer2').value = state.cycle.timer2 ?? '';
        if (running) cycleEdited = false;
      }
    }
    say($('footer-mac'), state.mac ? `MAC ${state.mac}` : '');
    say($('footer-version'), state.version ? `· version ${state.version}` : '');
  }

  // ----- pulses -----

  // A running pulse counts down here from the seconds the program gave:
  // its end on this machine's clock, whatever that clock says of the time.
  const pulses = {};
  let pulseTimer = null;

  function notePulse(number, pulse) {
    if (pulse && typeof pulse.remaining === 'number') {
      pulses[number] = { on: !!pulse.on, end: Date.now() + pulse.remaining * 1000 };
    } else {
      delete pulses[number];
    }
    showPulses();
    const running = Object.keys(pulses).length > 0;
    if (running && pulseTimer === null) pulseTimer = setInterval(showPulses, 250);
    if (!running && pulseTimer !== null) {
      clearInterval(pulseTimer);
      pulseTimer = null;
    }
  }

  function showPulses() {
    for (const number of [1, 2]) {
      const el = $(`output-${number}-pulse`);
      const pulse = pulses[number];
      el.hidden = !pulse;
      if (!pulse) {
        say(el, '');
        continue;
      }
      const left = Math.max(0, Math.ceil((pulse.end - Date.now()) / 1000));
      say(el, `pulse: ${pulse.on ? 'OFF' : 'ON'} in ${left} s`);
    }
  }

  // ----- outputs -----

  for (const number of [1, 2]) {
    $(`output-${number}`).addEventListener('click', () => {
      act($('outputs-error'), async () => {
        const current = snapshot && (snapshot.outputs || []).find((o) => o.number === number);
        const wanted = !(current && current.state === 'on');
        const answer = await request('PUT', `${API}/outputs`, { [number]: wanted });
        if (answer.status !== 200) throw new Error(refusal(answer));
        render(answer.body);
      });
    });
  }

  $('pulse-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act($('outputs-error'), async () => {
      const seconds = secondsOf('pulse-seconds', 'Pulse');
      if (seconds < 1 || seconds > 86400) throw new Error('Pulse: 1 to 86400 seconds.');
      const number = Number($('pulse-output').value);
      const answer = await request('POST', `${API}/outputs/${number}/pulse`, { seconds });
      if (answer.status !== 200) throw new Error(refusal(answer));
      // The event stream brings the switched output and its pulse; an
      // answer read after a later event would show an older state.
    });
  });

  // ----- cycle -----

  for (const id of ['cycle-timer1', 'cycle-timer2']) {
    $(id).addEventListener('input', () => { cycleEdited = true; });
  }

  function secondsOf(id, name) {
    const text = $(id).value.trim();
    if (!/^\d+$/.test(text)) throw new Error(`${name}: enter whole seconds.`);
    return Number(text);
  }

  $('cycle-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act($('cycle-error'), async () => {
      const body = { timer1: secondsOf('cycle-timer1', 'Power1'), timer2: secondsOf('cycle-timer2', 'Power2') };
      const answer = await request('POST', `${API}/cycle`, body);
      if (answer.status !== 200) throw new Error(refusal(answer));
      cycleEdited = false;
      render(answer.body);
    });
  });

  $('cycle-stop').addEventListener('click', () => {
    act($('cycle-error'), async () => {
      const answer = await request('DELETE', `${API}/cycle`);
      if (answer.status !== 200) throw new Error(refusal(answer));
      render(answer.body);
    });
  });

  // ----- schedule -----

  const pad = (n) => String(n).padStart(2, '0');
  const isoDay = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

  function fillScheduleDefaults() {
    const now = new Date();
    const soon = new Date(now.getTime() + 60 * 1000);
    if (!$('schedule-start').value) $('schedule-start').value = isoDay(now);
    if (!$('schedule-end').value) $('schedule-end').value = isoDay(now);
    if (!$('schedule-time').value) {
      $('schedule-time').value = `${pad(soon.getHours())}:${pad(soon.getMinutes())}:00`;
    }
  }

  // The program takes dates as yyyy/MM/dd and times as HH:mm:ss.
  function dayText(value, name) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
    if (!m) throw new Error(`${name}: choose a date.`);
    return `${m[1]}/${m[2]}/${m[3]}`;
  }
  function timeText(value) {
    const m = /^(\d{2}):(\d{2})(?::(\d{2}))?/.exec(value);
    if (!m) throw new Error('Time: choose a time of day.');
    return `${m[1]}:${m[2]}:${m[3] || '00'}`;
  }

  // Each cell carries its column's name, which a narrow screen shows above it.
  function cell(row, text, label) {
    const td = document.createElement('td');
    td.textContent = text ?? '';
    if (label) td.dataset.label = label;
    row.appendChild(td);
    return td;
  }

  // The records' numbers by row id, for the sources of the next switchings.
  const recordNumbers = new Map();

  function renderSchedule(records) {
    const body = $('schedule-rows');
    body.replaceChildren();
    recordNumbers.clear();
    for (const record of records) {
      recordNumbers.set(record.id, record.number);
      const row = document.createElement('tr');
      row.dataset.id = String(record.id);
      cell(row, record.output, 'Output');
      cell(row, record.state, 'State');
      cell(row, record.start, 'Start');
      cell(row, record.end, 'End');
      cell(row, record.time, 'Time');
      cell(row, record.exec === '1' ? (record.execDate || 'done') : (record.exec === '0' ? 'no' : record.exec), 'Exec');
      const actions = cell(row, '');
      const del = document.createElement('button');
      del.type = 'button';
      del.className = 'button small danger';
      del.textContent = 'Delete';
      del.setAttribute('aria-label',
        `Delete ${record.output} ${record.state} at ${record.time}, ${record.start} to ${record.end}`);
      del.addEventListener('click', () => deleteRecord(record.id));
      actions.appendChild(del);
      body.appendChild(row);
    }
    $('schedule-empty').hidden = records.length > 0;
    $('schedule-table').classList.toggle('empty', records.length === 0);
  }

  async function loadSchedule() {
    const answer = await request('GET', `${API}/schedule`);
    if (answer.status !== 200) throw new Error(refusal(answer));
    renderSchedule((answer.body && answer.body.records) || []);
    previewSoon();
  }

  function deleteRecord(id) {
    act($('schedule-error'), async () => {
      const answer = await request('DELETE', `${API}/schedule/${encodeURIComponent(id)}`);
      if (answer.status !== 204 && answer.status !== 404) throw new Error(refusal(answer));
      await loadSchedule();
      $('schedule-records').focus();
    });
  }

  $('schedule-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act($('schedule-error'), async () => {
      const body = {
        output: $('schedule-output').value,
        state: $('schedule-state').value,
        start: dayText($('schedule-start').value, 'Start date'),
        end: dayText($('schedule-end').value, 'End date'),
        time: timeText($('schedule-time').value),
      };
      const answer = await request('POST', `${API}/schedule`, body);
      if (answer.status !== 201 && answer.status !== 200) throw new Error(refusal(answer));
      await loadSchedule();
    });
  });

  // The executor changes records as it carries them out and says so in the
  // message list: reload the list then, once a burst of lines has passed.
  function scheduleSoon() {
    clearTimeout(scheduleReload);
    scheduleReload = setTimeout(() => act($('schedule-error'), loadSchedule), 300);
  }

  // ----- next switchings -----

  const PREVIEW_DAYS = 7;
  const PREVIEW_ROWS = 20;

  // "2026-12-18T07:30:00+01:00" as "2026-12-18 07:30:00 +01:00": the
  // program's own local time, whatever this browser's zone is.
  function momentText(moment) {
    const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})([+-]\d{2}:\d{2})$/.exec(moment || '');
    return m ? `${m[1]} ${m[2]} ${m[3]}` : String(moment ?? '');
  }

  function sourceText(source) {
    if (source && typeof source.record === 'number') {
      return `record ${recordNumbers.get(source.record) ?? `#${source.record}`}`;
    }
    if (source && typeof source.rule === 'number') return `rule ${source.rule}`;
    return '';
  }

  function renderPreview(switchings) {
    const body = $('preview-rows');
    body.replaceChildren();
    for (const s of switchings.slice(0, PREVIEW_ROWS)) {
      const row = document.createElement('tr');
      cell(row, momentText(s.moment), 'When');
      cell(row, s.output, 'Output');
      cell(row, s.state, 'State');
      cell(row, sourceText(s.source), 'From');
      body.appendChild(row);
    }
    const more = switchings.length - PREVIEW_ROWS;
    $('preview-more').hidden = more <= 0;
    say($('preview-more'), more > 0 ? `And ${more} more in the next ${PREVIEW_DAYS} days.` : '');
    $('preview-empty').hidden = switchings.length > 0;
    $('preview-table').classList.toggle('empty', switchings.length === 0);
  }

  async function loadPreview() {
    const answer = await request('GET', `${API}/preview?days=${PREVIEW_DAYS}`);
    if (answer.status !== 200) throw new Error(refusal(answer));
    renderPreview(Array.isArray(answer.body) ? answer.body : []);
  }

  // Several changes in a row make one reload.
  function previewSoon() {
    clearTimeout(previewReload);
    previewReload = setTimeout(() => act($('preview-error'), loadPreview), 150);
  }

  // ----- rules -----

  const DAY_WORDS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'];
  const capital = (word) => word.charAt(0).toUpperCase() + word.slice(1);

  // "daily", or the days in order with three or more in a row as a span:
  // "Mon–Fri", "Mon, Wed, Fri", "Tue–Thu, Sat".
  function daysText(days) {
    const list = Array.isArray(days) ? days : [];
    const on = DAY_WORDS.map((w) => list.includes(w));
    if (on.every(Boolean)) return 'daily';
    const parts = [];
    for (let i = 0; i < 7; ++i) {
      if (!on[i]) continue;
      let end = i;
      while (end + 1 < 7 && on[end + 1]) ++end;
      if (end - i >= 2) {
        parts.push(`${capital(DAY_WORDS[i])}–${capital(DAY_WORDS[end])}`);
      } else {
        for (let d = i; d <= end; ++d) parts.push(capital(DAY_WORDS[d]));
      }
      i = end;
    }
    return parts.join(', ');
  }

  function datesText(rule) {
    if (rule.first && rule.last) return `${rule.first} to ${rule.last}`;
    if (rule.first) return `from ${rule.first}`;
    if (rule.last) return `until ${rule.last}`;
    return 'always';
  }

  function ruleLabel(rule) {
    return `rule ${rule.id}${rule.name ? ` (${rule.name})` : ''}: ${rule.output} ${rule.state} at ${rule.when}`;
  }

  function renderRules(rules) {
    const body = $('rules-rows');
    body.replaceChildren();
    for (const rule of rules) {
      const row = document.createElement('tr');
      row.dataset.id = String(rule.id);
      row.classList.toggle('rule-off', !rule.enabled);
      const id = cell(row, String(rule.id), 'Id');
      if (rule.name) {
        const name = document.createElement('span');
        name.className = 'rule-name';
        name.textContent = rule.name;
        name.title = rule.name;
        id.appendChild(name);
      }
      cell(row, rule.output, 'Output');
      cell(row, rule.state, 'State');
      cell(row, rule.when, 'When');
      cell(row, daysText(rule.weekdays), 'Days').className = 'wrap';
      cell(row, datesText(rule), 'Dates').className = 'wrap';
      const enabledCell = cell(row, '', 'Enabled');
      const toggle = document.createElement('input');
      toggle.type = 'checkbox';
      toggle.checked = !!rule.enabled;
      toggle.setAttribute('aria-label', `Enabled: ${ruleLabel(rule)}`);
      toggle.addEventListener('change', () => enableRule(rule.id, toggle));
      enabledCell.appendChild(toggle);
      const actions = cell(row, '');
      const del = document.createElement('button');
      del.type = 'button';
      del.className = 'button small danger';
      del.textContent = 'Delete';
      del.setAttribute('aria-label', `Delete ${ruleLabel(rule)}`);
      del.addEventListener('click', () => deleteRule(rule.id));
      actions.appendChild(del);
      body.appendChild(row);
    }
    $('rules-empty').hidden = rules.length > 0;
    $('rules-table').classList.toggle('empty', rules.length === 0);
  }

  async function loadRules() {
    const answer = await request('GET', `${API}/rules`);
    if (answer.status !== 200) throw new Error(refusal(answer));
    renderRules(Array.isArray(answer.body) ? answer.body : []);
    previewSoon();
  }

  function enableRule(id, toggle) {
    say($('rules-result'), '');
    const wanted = toggle.checked;
    act($('rules-error'), async () => {
      try {
        const answer = await request('PATCH', `${API}/rules/${encodeURIComponent(id)}`, { enabled: wanted });
        if (answer.status !== 200) throw new Error(refusal(answer));
        say($('rules-result'), `Rule ${id} is ${wanted ? 'enabled' : 'disabled'}.`);
      } finally {
        // The list as stored, whatever became of the request.
        await loadRules().catch(() => { toggle.checked = !wanted; });
      }
    });
  }

  function deleteRule(id) {
    say($('rules-result'), '');
    act($('rules-error'), async () => {
      const answer = await request('DELETE', `${API}/rules/${encodeURIComponent(id)}`);
      if (answer.status !== 204 && answer.status !== 404) throw new Error(refusal(answer));
      say($('rules-result'), `Rule ${id} is deleted.`);
      await loadRules();
      $('rules-list').focus();
    });
  }

  $('rule-form').addEventListener('submit', (event) => {
    event.preventDefault();
    say($('rules-result'), '');
    act($('rules-error'), async () => {
      const when = $('rule-when').value.trim();
      if (!when) throw new Error('When: enter a time such as 07:30, or sunset-30.');
      const weekdays = [...document.querySelectorAll('#rule-days input[name=day]:checked')].map((box) => box.value);
      if (weekdays.length === 0) throw new Error('Days: choose at least one day.');
      const body = { output: $('rule-output').value, state: $('rule-state').value, when, weekdays };
      const name = $('rule-name').value.trim();
      if (name) body.name = name;
      const answer = await request('POST', `${API}/rules`, body);
      if (answer.status !== 201 && answer.status !== 200) throw new Error(refusal(answer));
      $('rule-when').value = '';
      $('rule-name').value = '';
      say($('rules-result'), `Rule ${answer.body ? answer.body.id : ''} is added.`);
      await loadRules();
    });
  });

  // ----- messages -----

  function addMessage(line) {
    const list = $('messages');
    const item = document.createElement('li');
    item.textContent = line;
    list.appendChild(item);
    while (list.children.length > MESSAGES_KEPT) list.firstElementChild.remove();
    list.scrollTop = list.scrollHeight;
  }

  // ----- password -----

  $('password-form').addEventListener('submit', (event) => {
    event.preventDefault();
    say($('password-result'), '');
    act($('password-error'), async () => {
      const current = $('password-current').value;
      const password = $('password-new').value;
      const answer = await request('PUT', `${API}/password`, { current, password });
      if (answer.status === 204 || answer.status === 200) {
        $('password-current').value = '';
        $('password-new').value = '';
        say($('password-result'), 'The password is changed.');
      } else if (answer.status === 403) {
        throw new Error(refusal(answer, 'The current password is wrong.'));
      } else if (answer.status === 422) {
        throw new Error(refusal(answer, 'The new password is too short: use at least 8 characters.'));
      } else {
        throw new Error(refusal(answer));
      }
    });
  });

  // ----- tokens -----

  function renderTokens(tokens) {
    const list = $('token-list');
    list.replaceChildren();
    for (const token of tokens) {
      const item = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'token-name';
      name.textContent = token.name;
      const revoke = document.createElement('button');
      revoke.type = 'button';
      revoke.className = 'button small danger';
      revoke.textContent = 'Revoke';
      revoke.setAttribute('aria-label', `Revoke the token ${token.name}`);
      revoke.addEventListener('click', () => revokeToken(token.name));
      item.append(name, revoke);
      list.appendChild(item);
    }
    $('token-empty').hidden = tokens.length > 0;
  }

  async function loadTokens() {
    const answer = await request('GET', `${API}/tokens`);
    if (answer.status !== 200) throw new Error(refusal(answer));
    renderTokens((answer.body && answer.body.tokens) || []);
  }

  function revokeToken(name) {
    say($('token-result'), '');
    act($('token-error'), async () => {
      const answer = await request('DELETE', `${API}/tokens/${encodeURIComponent(name)}`);
      if (answer.status !== 204 && answer.status !== 404) throw new Error(refusal(answer));
      if ($('token-new-name').textContent === name) $('token-new').hidden = true;
      say($('token-result'), `The token ${name} is revoked.`);
      await loadTokens();
      $('token-name').focus();
    });
  }

  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    say($('token-result'), '');
    act($('token-error'), async () => {
      const name = $('token-name').value.trim();
      if (!name) throw new Error('Give the token a name.');
      const answer = await request('POST', `${API}/tokens`, { name });
      if (answer.status !== 201 && answer.status !== 200) throw new Error(refusal(answer));
      $('token-name').value = '';
      say($('token-new-name'), answer.body.name);
      $('token-new-value').value = answer.body.token;
      $('token-new').hidden = false;
      $('token-new-value').focus();
      $('token-new-value').select();
      await loadTokens();
    });
  });

  $('token-copy').addEventListener('click', async () => {
    const field = $('token-new-value');
    field.focus();
    field.select();
    try {
      await navigator.clipboard.writeText(field.value);
      say($('token-result'), 'The token is copied.');
    } catch (e) {
      // The clipboard needs a secure page; the token stays selected instead.
      say($('token-result'), 'Press Ctrl+C to copy the selected token.');
    }
  });

  // ---------- live events ----------

  let events = null;
  let retry = 0;
  let retryTimer = 0;

  function setLive(text, kind) {
    say($('live-text'), text);
    $('live').className = `live ${kind}`;
  }

  function startEvents() {
    stopEvents();
    setLive('Connecting…', 'wait');
    const source = new EventSource(`${API}/events`);
    events = source;
    source.addEventListener('open', () => {
      if (events !== source) return;
      retry = 0;
      notice('');
      setLive('Live', 'ok');
      // The stream sends the latest lines again at each connect.
      $('messages').replaceChildren();
    });
    source.addEventListener('state', (event) => {
      try { render(JSON.parse(event.data)); } catch (e) { /* a broken event changes nothing */ }
    });
    source.addEventListener('message', (event) => {
      try {
        const data = JSON.parse(event.data);
        if (typeof data.line === 'string') addMessage(data.line);
      } catch (e) { return; }
      scheduleSoon();
    });
    source.addEventListener('error', () => {
      if (events !== source) return;
      setLive('Reconnecting…', 'wait');
      if (source.readyState !== EventSource.CLOSED) return;  // the browser retries by itself
      // Refused or gone: a lost session means the login view; anything else
      // is retried after a growing pause.
      source.close();
      events = null;
      clearTimeout(retryTimer);
      const pause = Math.min(10000, 1000 * 2 ** retry++);
      retryTimer = setTimeout(async () => {
        try {
          const answer = await request('GET', `${API}/session`, undefined, { loginOn401: false });
          if (answer.body && !answer.body.authenticated) {
            showLogin('Your session has ended. Please log in again.');
            return;
          }
        } catch (e) {
          notice('The connection to the program is lost. Trying again…');
        }
        if (!$('view-main').hidden) startEvents();
      }, pause);
    });
  }

  function stopEvents() {
    clearTimeout(retryTimer);
    if (events) events.close();
    events = null;
  }

  start();
})();
