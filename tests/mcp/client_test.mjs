// The agent's MCP mode driven by the official MCP SDK's client over stdio, against a GTK client.
//
//   node client_test.mjs AGENT TEXT_FILE
//
// TEXT_FILE is where the running gtk_text_client writes its text. Exits 0 when every check held.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import zlib from 'node:zlib';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [agent, textFile] = process.argv.slice(2);

// The RGB(A) pixels of an 8-bit, non-interlaced PNG: its chunks, the inflated rows, each row's filter undone.
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'PNG signature');
  let offset = 8;
  let header;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR')
      header = { w: body.readUInt32BE(0), h: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    else if (type === 'IDAT')
      data.push(body);
    offset += 12 + length;
  }
  assert.equal(header.depth, 8, 'bit depth');
  assert.equal(header.interlace, 0, 'interlace');
  const channels = { 2: 3, 6: 4 }[header.colour];
  assert.ok(channels, `colour type ${header.colour}`);
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = header.w * channels;
  const pixels = Buffer.alloc(header.h * stride);
  for (let y = 0; y < header.h; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? pixels[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
                    : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      assert.ok(predictor !== undefined, `filter ${filter}`);
      pixels[y * stride + i] = (row[i] + predictor) & 0xff;
    }
  }
  return { w: header.w, h: header.h, channels, pixels };
}

// The centre of the pure red pixels (the client's button), in image pixels.
function redCentre(image) {
  let minX = Infinity, minY = Infinity, maxX = -1, maxY = -1;
  for (let y = 0; y < image.h; ++y)
    for (let x = 0; x < image.w; ++x) {
      const i = (y * image.w + x) * image.channels;
      if (image.pixels[i] > 200 && image.pixels[i + 1] < 50 && image.pixels[i + 2] < 50) {
        minX = Math.min(minX, x); maxX = Math.max(maxX, x);
        minY = Math.min(minY, y); maxY = Math.max(maxY, y);
      }
    }
  assert.ok(maxX >= 0, 'the red button is in the screenshot');
  return { x: Math.round((minX + maxX) / 2), y: Math.round((minY + maxY) / 2) };
}

async function textBecomes(expected) {
  const deadline = Date.now() + 15000;
  let text;
  while (Date.now() < deadline) {
    text = fs.existsSync(textFile) ? fs.readFileSync(textFile, 'utf8') : undefined;
    if (text === expected)
      return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(text, expected, 'what the GTK client received');
}

function check(name, result) {
  assert.ok(!result.isError, `${name}: ${JSON.stringify(result.content)}`);
  console.log(`ok - ${name}: ${result.content.filter((b) => b.type === 'text').map((b) => b.text).join(' ')}`);
  return result;
}

// The SDK's transport passes only a few variables on by default; the agent needs the display.
const transport = new StdioClientTransport({ command: agent, args: ['mcp'], env: { ...process.env }, stderr: 'inherit' });
const client = new Client({ name: 'quillmar-mcp-test', version: '1.0.0' });
await client.connect(transport);
assert.equal(client.getServerVersion().name, 'quillmar');

// tools/list also gives the client the output schemas it checks each structured result against.
const { tools } = await client.listTools();
for (const name of ['screenshot', 'click', 'move', 'drag', 'scroll', 'key', 'type', 'wait', 'cursor_position',
                    'displays', 'frontmost', 'windows', 'focus_window', 'open_app'])
  assert.ok(tools.some((tool) => tool.name === name), `tools/list names ${name}`);
console.log(`ok - tools/list: ${tools.length} tools`);

const shot = check('screenshot', await client.callTool({ name: 'screenshot', arguments: {} }));
const block = shot.content.find((b) => b.type === 'image');
assert.equal(block.mimeType, 'image/png');
const image = decodePng(Buffer.from(block.data, 'base64'));
assert.equal(image.w, shot.structuredContent.w);
assert.equal(image.h, shot.structuredContent.h);
assert.ok(image.w <= 1280 && image.h <= 800, `the default bound: ${image.w}x${image.h}`);
const button = redCentre(image);

const click = check('click', await client.callTool({ name: 'click', arguments: button }));
assert.match(click.content[0].text, /screenshot pixels/);
await textBecomes('[clicked]');

const text = 'héllo wörld – ß ÆØÅ € 日本語 한국어 😀';
check('type', await client.callTool({ name: 'type', arguments: { text } }));
await textBecomes('[clicked]' + text);

// ctrl+a by name selects the whole text, so the next letter replaces it.
check('key', await client.callTool({ name: 'key', arguments: { key: 'ctrl+a' } }));
check('type', await client.callTool({ name: 'type', arguments: { text: 'Z' } }));
await textBecomes('Z');

const bad = await client.callTool({ name: 'key', arguments: { key: 'ctrl+Bogus' } });
assert.equal(bad.isError, true);
assert.equal(bad.content[0].text, 'unknown_key:Bogus');

const where = check('cursor_position', await client.callTool({ name: 'cursor_position', arguments: {} }));
assert.equal(where.structuredContent.space, 'screenshot');
assert.ok(Math.abs(where.structuredContent.x - button.x) <= 1 && Math.abs(where.structuredContent.y - button.y) <= 1,
          `the pointer is back at the button in pixels: ${JSON.stringify(where.structuredContent)}`);

await client.close();
console.log('all MCP checks passed');
