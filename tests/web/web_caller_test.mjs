// Callers in a browser: vornhost serve --web played in headless chromium, the terminal's rows
// read back through its buffer, screenshots kept in the build folder; and the WebSocket's
// guards (the page's own address only, frames of limited size) tried with a raw client.
//   node web_caller_test.mjs BUILD_DIR
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';

const buildDir = path.resolve(process.argv[2] ?? process.env.GORVIK_BUILD_DIR ?? 'build');
const vornhost = path.join(buildDir, 'vornhost');
const shots = path.join(buildDir, 'web-test');
const puppeteer = createRequire(path.join(buildDir, 'npm', 'package.json'))('puppeteer-core');

const kWait = 15000;  // the longest any step may take

function FindChromium() {
  const setting = process.env.GORVIK_CHROMIUM;
  if (setting) return setting;
  for (const folder of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  throw new Error('no chromium on PATH; name it in GORVIK_CHROMIUM');
}

// A sample VORN directory whose first player carries a blinking weapon.
function MakeSample(root, nodes) {
  const dir = path.join(root, 'vorn');
  fs.rmSync(dir, { recursive: true, force: true });  // a fresh one for each test
  execFileSync(vornhost, ['sample', dir, '--nodes', String(nodes)], { stdio: 'ignore' });
  const players = fs.readFileSync(path.join(dir, 'PLAYER.DAT'));
  const weapon = Buffer.from('`yBlink Blade', 'latin1');
  players[82] = weapon.length;
  weapon.copy(players, 83);
  fs.writeFileSync(path.join(dir, 'PLAYER.DAT'), players);
  return dir;
}

function Record(dir, player) {
  const players = fs.readFileSync(path.join(dir, 'PLAYER.DAT'));
  return players.subarray(player * 236, (player + 1) * 236);
}

// vornhost serve on free ports; resolves with the two ports once both listeners are up.
function StartServe(dir) {
  const child = spawn(vornhost, ['serve', dir, '--port', '0', '--web', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.log = '';
  child.stderr.on('data', (d) => { child.log += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('serve did not start: ' + out + child.log)), kWait);
    child.stdout.on('data', (d) => {
      out += d;
      const web = out.match(/web callers on http:\/\/127\.0\.0\.1:(\d+)\//);
      if (web) {
        clearTimeout(timer);
        child.webPort = Number(web[1]);
        resolve(child);
      }
    });
    child.on('exit', (code) => reject(new Error(`serve ended (${code}): ${out}${child.log}`)));
  });
}

async function WaitFor(what, check, ms = kWait) {
  const until = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// --- The browser -----------------------------------------------------------------------------

let root, browser;

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'gorvik-web-'));
  fs.mkdirSync(shots, { recursive: true });
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(root, 'profile')}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: FindChromium(), ignoreDefaultArgs: true, args, pipe: true,
                                     timeout: 60000 });
});

after(async () => {
  await browser?.close();
  fs.rmSync(root, { recursive: true, force: true });
});

// A page that has called the web port; every request it makes is kept.
async function Call(port) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 600 });
  page.requests = [];
  page.on('request', (r) => page.requests.push(r.url()));
  await page.goto(`http://127.0.0.1:${port}/`, { timeout: kWait });
  await page.waitForFunction(() => window.gorvik?.socket.readyState === WebSocket.OPEN, { timeout: kWait });
  return page;
}

const Rows = (page) => page.evaluate(() => {
  const buffer = window.gorvik.term.buffer.active;
  const rows = [];
  for (let y = 0; y < window.gorvik.term.rows; ++y) rows.push(buffer.getLine(buffer.viewportY + y).translateToString(true));
  return rows;
});

async function WaitForText(page, text) {
  let rows = [];
  try {
    await WaitFor(JSON.stringify(text), async () => (rows = await Rows(page)).some((row) => row.includes(text)));
  } catch (error) {
    error.message += '\n' + rows.join('\n');
    throw error;
  }
  return rows;
}

// Keys as a person types them, into the terminal that has the focus.
async function Type(page, text) {
  await page.focus('.xterm-helper-textarea');
  for (const ch of text) {
    if (ch === '\r') await page.keyboard.press('Enter');
    else await page.keyboard.sendCharacter(ch);
  }
}

// The colour the page shows text in (the first span the terminal drew it in), once drawn.
async function ShownColour(page, text) {
  const span = await page.waitForFunction((wanted) => {
    return [...document.querySelectorAll('.xterm-rows span')].find((s) => s.textContent.includes(wanted));
  }, { timeout: kWait }, text);
  return page.evaluate((s) => getComputedStyle(s).color, span);
}

test('a visit in the browser: main menu, status screen and back, the wall, the end of the visit', async () => {
  const dir = MakeSample(root, 2);
  const serve = await StartServe(dir);
  try {
    const page = await Call(serve.webPort);
    assert.deepEqual(await page.evaluate(() => [window.gorvik.term.cols, window.gorvik.term.rows]), [80, 25]);
    await WaitForText(page, 'Who are you');
    await Type(page, '1\r');

    // The main menu: the separator and the box lines in their colours.
    let rows = await WaitForText(page, 'You decide to... [G] :');
    assert.ok(rows.some((r) => r.includes(' Welcome to Tellmar Hill')), rows.join('\n'));
    assert.ok(rows.some((r) => r.startsWith('-=-=-=-=-=')), rows.join('\n'));
    for (const choice of ['───.G.o on inside.', '───.R.ead Sign on the wall.', '───.Y.our Neat-o Stats.'])
      assert.ok(rows.some((r) => r.startsWith('  ' + choice)), choice + '\n' + rows.join('\n'));
    assert.equal(await ShownColour(page, 'Welcome to Tellmar Hill'), 'rgb(255, 255, 255)');  // `% white
    assert.equal(await ShownColour(page, '─'), 'rgb(85, 85, 85)');                          // `8 dark grey
    assert.equal(await ShownColour(page, 'our Neat-o Stats.'), 'rgb(85, 85, 85)');
    assert.equal(await ShownColour(page, 'You decide to...'), 'rgb(0, 170, 0)');             // `2 green
    await page.screenshot({ path: path.join(shots, 'main-menu.png') });

    // The status screen, the weapon blinking as the PC shows it.
    await Type(page, 'y');
    rows = await WaitForText(page, '·ENTER·');
    assert.equal(rows[2], ' Your Status Mirelle Thorn');
    assert.match(rows[5], /^ Experience   : [\d,]+$/);
    assert.match(rows[9], /^ Weapon       : Blink Blade +Attack Strength     : \d+$/);
    await page.waitForFunction(() => window.gorvik.covers.children.length > 0, { timeout: kWait });
    const blink = await page.evaluate(() => {
      const { term, covers } = window.gorvik;
      const line = term.buffer.active.getLine(term.buffer.active.viewportY + 9);
      const cells = [];
      for (let x = 0; x < 80; ++x) cells.push(line.getCell(x).isBlink() ? 1 : 0);
      const screen = term.element.querySelector('.xterm-screen').getBoundingClientRect();
      const boxes = [...covers.children].map((b) => {
        const r = b.getBoundingClientRect();
        return { x: (r.left - screen.left) / (screen.width / 80), y: (r.top - screen.top) / (screen.height / 25),
                 w: r.width / (screen.width / 80), colour: getComputedStyle(b).backgroundColor };
      });
      return { cells: cells.join(''), boxes };
    });
    assert.equal(blink.cells, '0'.repeat(16) + '1'.repeat('Blink Blade'.length) + '0'.repeat(80 - 16 - 11));
    assert.equal(blink.boxes.length, 1, JSON.stringify(blink.boxes));
    assert.deepEqual(blink.boxes.map((b) => [Math.round(b.x), Math.round(b.y), Math.round(b.w), b.colour]),
                     [[16, 9, 11, 'rgb(0, 0, 0)']]);
    // The covers come and go: the text is hidden and shown in turn.
    const phases = new Set();
    await WaitFor('both phases of the blink', async () => {
      phases.add(await page.evaluate(() => getComputedStyle(window.gorvik.covers).visibility));
      return phases.size === 2;
    }, 2000);
    await page.waitForFunction(() => getComputedStyle(window.gorvik.covers).visibility === 'hidden', { timeout: kWait });
    await page.screenshot({ path: path.join(shots, 'status-screen.png') });

    // Back to the main menu, then the sign on the wall: code page 437 beyond the box lines.
    await Type(page, '\r');
    await WaitForText(page, 'ead back to town like a little wimp.');
    await Type(page, 'r');
    rows = await WaitForText(page, '·ENTER·');
    assert.ok(rows.some((r) => r.startsWith(' ■ Gorviks World v0.2ß ────')), rows.join('\n'));
    assert.ok(rows.some((r) => r.startsWith(' ┌─ ')) && rows.some((r) => r.startsWith(' └─ ')), rows.join('\n'));
    await page.screenshot({ path: path.join(shots, 'credits.png') });
    await Type(page, '\r');

    // The wall: typed text in code page 437 (ü é à among the editor's codes of old), the arrow
    // keys moving in the field and Insert switching to overwrite.
    await WaitForText(page, 'ead back to town like a little wimp.');
    await Type(page, 'g');
    await WaitForText(page, 'Inside of the House');
    await Type(page, 'l');
    await WaitForText(page, 'On the Computer');
    await Type(page, 'w');
    await WaitForText(page, 'Enter Message Here');
    // The no-break space is byte 255, the telnet command byte: the bridge must escape it.
    await Type(page, 'xber café àß\u00a0');
    for (let i = 0; i < 13; ++i) await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Insert');
    await Type(page, 'ü');
    await page.keyboard.press('Insert');
    await Type(page, '\r');
    // The message is written and the wall trimmed before the computer's menu is drawn anew.
    await WaitFor('the menu drawn anew', async () => {
      const shown = await Rows(page);
      return !shown.some((r) => r.includes('Vorn Color Codes')) && shown.some((r) => r.includes('You decide to... [L] :'));
    });
    const wall = fs.readFileSync(path.join(dir, 'wall.dat'), 'latin1').split('\r\n').filter((l) => l);
    assert.match(wall.at(-1), /-"`5\x81ber caf\x82 \x85\xe1\xff {32}"$/);

    // Off the computer, the computer switched off: the visit ends and the call with it.
    await Type(page, 'l');
    await WaitForText(page, 'Inside of the House');
    await Type(page, 't');
    await WaitForText(page, '·ENTER·');
    await Type(page, '\r');
    await WaitForText(page, 'has ended. Goodbye!');
    await page.waitForFunction(() => window.gorvik.socket.readyState === WebSocket.CLOSED, { timeout: kWait });
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'The call has ended. Reload the page to call again.');
    const record = Record(dir, 0);
    assert.equal(record[170], 0);

    // Nothing came from anywhere but the page's own address.
    const own = `http://127.0.0.1:${serve.webPort}/`;
    assert.deepEqual(page.requests.filter((u) => !u.startsWith(own)), []);
    assert.ok(page.requests.includes(own + 'xterm.js') && page.requests.includes(own + 'caller.js'));
    await page.close();
  } finally {
    serve.kill();
  }
});

// Leaving the page, by closing it or by going elsewhere in the same tab, hangs up at once: the
// record is written back and the one node is free for the next page.
for (const [how, leave] of [['closing the page', (page) => page.close()],
                            ['going elsewhere in the same tab', (page) => page.goto('about:blank')]]) {
  test(`${how} hangs up: the record is written back and the node given back`, async () => {
    const dir = MakeSample(root, 1);  // one node: the next caller needs the first one's
    const fightsBefore = Record(dir, 1).readInt16LE(105);
    const serve = await StartServe(dir);
    try {
      const page = await Call(serve.webPort);
      await WaitForText(page, 'Who are you');
      await Type(page, '2\r');
      await WaitForText(page, 'ead back to town like a little wimp.');
      await leave(page);
      await WaitFor('the write-back after the hang-up', async () => Record(dir, 1)[170] === 0);
      assert.equal(Record(dir, 1).readInt16LE(105), fightsBefore - 1);

      const next = await Call(serve.webPort);
      await WaitForText(next, 'Who are you');
      await Type(next, '3\r');
      await WaitForText(next, 'ead back to town like a little wimp.');
      await next.close();
      if (!page.isClosed()) await page.close();
    } finally {
      serve.kill();
    }
  });
}

// --- The WebSocket's guards, tried by a raw client ------------------------------------------

// Opens a WebSocket handshake with the given headers; resolves with the socket and the answer's
// status line once the answer's headers are in (or the server closed). Everything the server
// sends is kept in socket.received.
function Handshake(port, headers) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const key = crypto.randomBytes(16).toString('base64');
    socket.received = Buffer.alloc(0);
    const status = () => socket.received.toString('latin1').split('\r\n')[0] || '(closed)';
    const timer = setTimeout(() => resolve({ socket, status: status() }), 3000);
    socket.on('connect', () => {
      const lines = ['GET / HTTP/1.1', 'Upgrade: websocket', 'Connection: Upgrade', `Sec-WebSocket-Key: ${key}`,
                     'Sec-WebSocket-Version: 13', 'Sec-WebSocket-Protocol: gorvik-caller', ...headers];
      socket.write(lines.join('\r\n') + '\r\n\r\n');
    });
    socket.on('data', (d) => {
      socket.received = Buffer.concat([socket.received, d]);
      if (socket.received.includes('\r\n\r\n')) {
        clearTimeout(timer);
        resolve({ socket, status: status() });
      }
    });
    socket.on('close', () => {
      clearTimeout(timer);
      resolve({ socket, status: status() });
    });
    socket.on('error', reject);
  });
}

// The server's frames after the handshake's answer: [{ opcode, payload }].
function ServerFrames(received) {
  let at = received.indexOf('\r\n\r\n') + 4;
  const frames = [];
  while (at + 2 <= received.length) {
    let length = received[at + 1] & 127;
    let start = at + 2;
    if (length === 126) {
      length = received.readUInt16BE(at + 2);
      start = at + 4;
    } else if (length === 127) {
      length = Number(received.readBigUInt64BE(at + 2));
      start = at + 10;
    }
    if (start + length > received.length) break;
    frames.push({ opcode: received[at] & 15, payload: received.subarray(start, start + length) });
    at = start + length;
  }
  return frames;
}

// A masked client frame; length may claim more than the bytes given.
function Frame(payload, claimed = payload.length) {
  const mask = crypto.randomBytes(4);
  let header;
  if (claimed < 126) header = Buffer.from([0x82, 0x80 | claimed]);
  else if (claimed < 65536) header = Buffer.from([0x82, 0x80 | 126, claimed >> 8, claimed & 255]);
  else {
    header = Buffer.alloc(10);
    header[0] = 0x82;
    header[1] = 0x80 | 127;
    header.writeBigUInt64BE(BigInt(claimed), 2);
  }
  const body = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
  return Buffer.concat([header, mask, body]);
}

test('only the page\'s own address may call, and frames are limited', async () => {
  const dir = MakeSample(root, 2);
  const serve = await StartServe(dir);
  const port = serve.webPort;
  try {
    const own = `127.0.0.1:${port}`;
    const cases = [
      { headers: [`Host: ${own}`, `Origin: http://${own}`], answer: '101' },
      { headers: [`Host: localhost:${port}`, `Origin: http://localhost:${port}`], answer: '101' },
      { headers: [`Host: ${own}`, 'Origin: http://elsewhere.example'], answer: null },
      { headers: [`Host: ${own}`, `Origin: https://${own}`], answer: null },
      { headers: [`Host: ${own}`], answer: null },
      // A name of another site that points here: its own page would pass an Origin check alone.
      { headers: [`Host: elsewhere.example:${port}`, `Origin: http://elsewhere.example:${port}`], answer: null },
    ];
    for (const c of cases) {
      const { socket, status } = await Handshake(port, c.headers);
      socket.destroy();
      if (c.answer) assert.match(status, / 101 /, c.headers.join(', '));
      else assert.doesNotMatch(status, / 101 /, c.headers.join(', '));
    }

    // The listener is bound to the loopback address alone.
    const listening = (file) => {
      try {
        return fs.readFileSync(file, 'latin1').split('\n').slice(1).map((l) => l.trim().split(/\s+/))
          .filter((f) => f.length > 3 && f[3] === '0A' && parseInt(f[1].split(':')[1], 16) === port)
          .map((f) => f[1].split(':')[0]);
      } catch {
        return [];
      }
    };
    assert.deepEqual(listening('/proc/net/tcp'), ['0100007F']);
    assert.deepEqual(listening('/proc/net/tcp6'), []);

    // A frame bigger than any key or paste ends the call with "message too large".
    const { socket, status } = await Handshake(port, [`Host: ${own}`, `Origin: http://${own}`]);
    assert.match(status, / 101 /);
    const closed = new Promise((r) => socket.on('close', r));
    socket.write(Frame([...Buffer.from('1')], 1 << 20));
    await Promise.race([closed, new Promise((_, reject) => setTimeout(() => reject(new Error('not closed')), kWait))]);
    const close = ServerFrames(socket.received).find((f) => f.opcode === 8);
    assert.ok(close, 'no close frame');
    assert.equal(close.payload.readUInt16BE(0), 1009);
    assert.equal(close.payload.subarray(2).toString(), 'message too large');
    // The pages' files and nothing else.
    for (const [url, code] of [['/', 200], ['/xterm.css', 200], ['/../PLAYER.DAT', 404], ['/web_callers.cpp', 404]]) {
      const response = await fetch(`http://${own}${url}`);
      assert.equal(response.status, code, url);
    }
  } finally {
    serve.kill();
  }
});
