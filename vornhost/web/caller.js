// The browser caller of vornhost serve --web: a BBS terminal of 80 x 25 in the PC's sixteen
// colours. The WebSocket carries code page 437 both ways; this page turns it into Unicode for
// the terminal and what the caller types back into code page 437.
'use strict';

(() => {
  // Bytes 128 to 255 of code page 437, in order.
  const kCp437High =
    'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»' +
    '░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
    'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

  // The 256 characters the bytes stand for: control bytes stay controls, DEL is drawn as the
  // PC draws it.
  const kFromCp437 = [];
  for (let b = 0; b < 128; ++b) kFromCp437.push(String.fromCharCode(b));
  kFromCp437[0x7f] = '\u2302';
  for (const ch of kCp437High) kFromCp437.push(ch);
  const kToCp437 = new Map();
  for (let b = 128; b < 256; ++b) kToCp437.set(kFromCp437[b], b);

  function FromCp437(bytes) {
    let text = '';
    for (const b of bytes) text += kFromCp437[b];
    return text;
  }

  // A character code page 437 lacks goes as '?'.
  function ToCp437(text) {
    const bytes = [];
    for (const ch of text) {
      const code = ch.codePointAt(0);
      bytes.push(code < 128 ? code : kToCp437.get(ch) ?? 0x3f);
    }
    return Uint8Array.from(bytes);
  }

  // The PC's text colours in ANSI order (black, red, green, brown, blue, magenta, cyan, grey,
  // then the bright ones); bold with colours 0 to 7 is the bright colour, as on a BBS terminal.
  const kPcColours = ['#000000', '#aa0000', '#00aa00', '#aa5500', '#0000aa', '#aa00aa', '#00aaaa', '#aaaaaa',
                      '#555555', '#ff5555', '#55ff55', '#ffff55', '#5555ff', '#ff55ff', '#55ffff', '#ffffff'];
  const kNames = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
  const theme = { background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000' };
  kNames.forEach((name, i) => {
    theme[name] = kPcColours[i];
    theme['bright' + name[0].toUpperCase() + name.slice(1)] = kPcColours[i + 8];
  });

  const term = new Terminal({
    cols: 80,
    rows: 25,
    scrollback: 0,
    theme,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    fontSize: 16,
    lineHeight: 1,
    drawBoldTextInBrightColors: true,
    fontWeightBold: 'normal',
    cursorStyle: 'underline',
    cursorBlink: true,
  });
  term.open(document.getElementById('terminal'));
  term.focus();
  const status = document.getElementById('status');

  // Blinking text as the PC shows it: about twice a second the glyphs give way to their
  // background. The terminal keeps the blink attribute but does not draw it, so covers in each
  // blinking cell's background colour are laid over the text in the off phase.
  const kBlinkPhaseMs = 229;  // 16 frames of the PC's 70 Hz text mode
  const screen = term.element.querySelector('.xterm-screen');
  const covers = document.createElement('div');
  covers.className = 'blink-covers';
  screen.appendChild(covers);

  function Colour(mode, colour, bold) {
    if (mode === 'palette') return kPcColours[bold && colour < 8 ? colour + 8 : colour];
    if (mode === 'rgb') return '#' + colour.toString(16).padStart(6, '0');
    return null;
  }
  function CellBackground(cell) {
    const fg = Colour(cell.isFgPalette() ? 'palette' : cell.isFgRGB() ? 'rgb' : null, cell.getFgColor(), cell.isBold())
      ?? theme.foreground;
    const bg = Colour(cell.isBgPalette() ? 'palette' : cell.isBgRGB() ? 'rgb' : null, cell.getBgColor(), false)
      ?? theme.background;
    return cell.isInverse() ? fg : bg;
  }
  function LayBlinkCovers() {
    const buffer = term.buffer.active;
    const width = screen.clientWidth / term.cols;
    const height = screen.clientHeight / term.rows;
    covers.style.width = screen.clientWidth + 'px';
    covers.style.height = screen.clientHeight + 'px';
    const laid = [];
    const cell = buffer.getNullCell();
    for (let y = 0; y < term.rows; ++y) {
      const line = buffer.getLine(buffer.viewportY + y);
      if (!line) continue;
      let run = null;
      for (let x = 0; x <= term.cols; ++x) {
        const blinking = x < term.cols && line.getCell(x, cell) && cell.isBlink();
        const colour = blinking ? CellBackground(cell) : null;
        if (run && (!blinking || colour !== run.colour)) {
          laid.push(run);
          run = null;
        }
        if (blinking && !run) run = { x, y, length: 0, colour };
        if (run) run.length++;
      }
    }
    covers.replaceChildren(...laid.map((run) => {
      const box = document.createElement('div');
      box.style.left = run.x * width + 'px';
      box.style.top = run.y * height + 'px';
      box.style.width = run.length * width + 'px';
      box.style.height = height + 'px';
      box.style.background = run.colour;
      return box;
    }));
  }
  term.onWriteParsed(LayBlinkCovers);
  term.onResize(LayBlinkCovers);
  setInterval(() => covers.classList.toggle('off'), kBlinkPhaseMs);

  const socket = new WebSocket(`ws://${location.host}/`, 'gorvik-caller');
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { status.textContent = 'Connected.'; };
  socket.onmessage = (event) => term.write(FromCp437(new Uint8Array(event.data)));
  socket.onclose = () => {
    status.textContent = 'The call has ended. Reload the page to call again.';
    term.options.disableStdin = true;
  };
  // A caller who leaves the page hangs up: the browser may keep a page it has left alive for a
  // while (or for a way back), and its socket with it, so the node would wait for the guards.
  window.addEventListener('pagehide', () => socket.close(1000, 'caller left'));
  term.onData((text) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(ToCp437(text));
  });

  // For whoever drives the page (the tests read the terminal's rows through it).
  window.gorvik = { term, socket, covers, FromCp437, ToCp437 };
})();
