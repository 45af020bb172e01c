// Writes src/assets/Beep_Marker.wav: the marker beep users can play into a
// recording. 4,753 frames of a 1 kHz sine at half scale, 48 kHz mono 24-bit
// PCM, with a filler chunk and two small metadata chunks (15,416 bytes).
// Run with `node scripts/make-beep.mjs`; the output is committed.
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const RATE = 48000;
const FRAMES = 4753;
const BYTES_PER_SAMPLE = 3;
const PEAK = 0.499;

function chunk(id, body) {
  const pad = body.length % 2;
  const out = Buffer.alloc(8 + body.length + pad);
  out.write(id, 0, "ascii");
  out.writeUInt32LE(body.length, 4);
  body.copy(out, 8);
  return out;
}

function fmtChunk() {
  const b = Buffer.alloc(16);
  b.writeUInt16LE(1, 0); // PCM
  b.writeUInt16LE(1, 2); // mono
  b.writeUInt32LE(RATE, 4);
  b.writeUInt32LE(RATE * BYTES_PER_SAMPLE, 8);
  b.writeUInt16LE(BYTES_PER_SAMPLE, 12);
  b.writeUInt16LE(8 * BYTES_PER_SAMPLE, 14);
  return chunk("fmt ", b);
}

function dataChunk() {
  const b = Buffer.alloc(FRAMES * BYTES_PER_SAMPLE);
  for (let n = 0; n < FRAMES; n++) {
    const v = Math.round(PEAK * 8388608 * Math.sin((2 * Math.PI * 1000 * n) / RATE));
    b.writeIntLE(v, n * BYTES_PER_SAMPLE, BYTES_PER_SAMPLE);
  }
  return chunk("data", b);
}

function infoChunk() {
  const sub = (id, text) => chunk(id, Buffer.from(text + "\0", "ascii"));
  return chunk("LIST", Buffer.concat([Buffer.from("INFO"), sub("ISFT", "Nabrisk"), sub("INAM", "Beep Marker")]));
}

function id3Chunk(size) {
  // An ID3v2.3 tag with a title frame, padded with zeros to `size` bytes.
  const tag = Buffer.alloc(size);
  tag.write("ID3", 0, "ascii");
  tag[3] = 3;
  const tagBody = size - 10;
  for (let i = 0; i < 4; i++) tag[6 + i] = (tagBody >> (7 * (3 - i))) & 0x7f;
  const title = Buffer.from("\0Beep Marker", "latin1");
  tag.write("TIT2", 10, "ascii");
  tag.writeUInt32BE(title.length, 14);
  title.copy(tag, 20);
  return chunk("id3 ", tag);
}

const TOTAL = 15416;
const head = [chunk("JUNK", Buffer.alloc(28)), fmtChunk(), infoChunk()];
const data = dataChunk();
const used = 12 + head.reduce((s, c) => s + c.length, 0) + data.length + 8;
const parts = [...head, id3Chunk(TOTAL - used), data];
const body = Buffer.concat([Buffer.from("WAVE", "ascii"), ...parts]);
const riff = Buffer.alloc(8);
riff.write("RIFF", 0, "ascii");
riff.writeUInt32LE(body.length, 4);
const file = Buffer.concat([riff, body]);
if (file.length !== TOTAL) throw new Error(`beep is ${file.length} bytes`);
writeFileSync(fileURLToPath(new URL("../src/assets/Beep_Marker.wav", import.meta.url)), file);
