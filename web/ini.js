// The INI dialect exactly as the device's store reads it, over the bytes of
// a file: lines in pieces of at most 511 bytes, whitespace = bytes 1 to 32,
// ";" or "#" comments, "=" (else ":") as separator, values cut at a comment
// outside double quotes and unquoted, names matched without regard to the
// case of A to Z, the first section and the first key of a name winning.
// Runs in the page and, unchanged, under node for the dialect tests.
(function (root) {
  'use strict';

  const PIECE_MAX = 511; // the store reads into a 512-byte buffer
  const NL = 10, QUOTE = 34, HASH = 35, COLON = 58, SEMI = 59, EQ = 61,
    LBRACKET = 91, BACKSLASH = 92, RBRACKET = 93;

  function blank(c) { return c >= 1 && c <= 32; }
  function skipLeading(b, i, end) { while (i < end && blank(b[i])) i++; return i; }
  function skipTrailing(b, i, base) { while (i > base && blank(b[i - 1])) i--; return i; }

  // Pieces as the store's line reads give them: up to and including a
  // newline, at most 511 bytes. A zero byte ends the text of its piece.
  function pieces(b) {
    const out = [];
    let i = 0;
    while (i < b.length) {
      const end = Math.min(i + PIECE_MAX, b.length);
      let next = end;
      for (let j = i; j < end; j++) if (b[j] === NL) { next = j + 1; break; }
      let text = next;
      for (let z = i; z < next; z++) if (b[z] === 0) { text = z; break; }
      out.push([i, text]);
      i = next;
    }
    return out;
  }

  // Value cleaning: cut at the first ";" or "#" outside quotes (a "" or \"
  // pair never changes the quote state), strip trailing whitespace, and
  // unquote a value that begins and ends with a quote.
  function clean(b, i, end) {
    const start = i;
    let inQuotes = false;
    while (i < end) {
      const c = b[i];
      if (c === SEMI || c === HASH) {
        if (!inQuotes) break;
        i++;
      } else if (c === QUOTE) {
        if (i + 1 < end && b[i + 1] === QUOTE) i += 2;
        else { inQuotes = !inQuotes; i++; }
      } else if (c === BACKSLASH && i + 1 < end && b[i + 1] === QUOTE) {
        i += 2;
      } else {
        i++;
      }
    }
    const stop = skipTrailing(b, i, start);
    if (stop === start || b[start] !== QUOTE || b[stop - 1] !== QUOTE) return b.subarray(start, stop);
    // A lone quote is its own first and last byte: the empty string.
    const innerEnd = Math.max(start + 1, stop - 1), out = [];
    for (let r = start + 1; r < innerEnd; r++) {
      if ((b[r] === QUOTE || b[r] === BACKSLASH) && r + 1 < innerEnd && b[r + 1] === QUOTE) r++;
      out.push(b[r]);
    }
    return Uint8Array.from(out);
  }

  // Classifies one piece: a header (with the bounds of its name), a "["
  // without "]" (which still ends a section), a key line (name bounds and
  // cleaned value), or null for comments, blank and other lines.
  function classify(b, s, e) {
    const i = skipLeading(b, s, e);
    if (i === e) return null;
    if (b[i] === LBRACKET) {
      let close = -1;
      for (let k = e - 1; k > i; k--) if (b[k] === RBRACKET) { close = k; break; }
      if (close < 0) return { bracket: true };
      const from = skipLeading(b, i + 1, close);
      return { bracket: true, header: [from, skipTrailing(b, close, from)] };
    }
    if (b[i] === SEMI || b[i] === HASH) return null;
    let sep = b.subarray(i, e).indexOf(EQ);
    if (sep < 0) sep = b.subarray(i, e).indexOf(COLON);
    if (sep < 0) return null;
    sep += i;
    return { key: [i, skipTrailing(b, sep, i)], value: clean(b, skipLeading(b, sep + 1, e), e) };
  }

  function upper(c) { return c >= 97 && c <= 122 ? c - 32 : c; }
  function sameName(b, range, name) {
    if (range[1] - range[0] !== name.length) return false;
    for (let i = 0; i < name.length; i++) if (upper(b[range[0] + i]) !== upper(name[i])) return false;
    return true;
  }

  const encoder = new TextEncoder(), decoder = new TextDecoder('utf-8');
  function bytesOf(text) { return typeof text === 'string' ? encoder.encode(text) : new Uint8Array(text); }

  // The key lines of the first section called `section` (null or "" for the
  // lines before the first header), in file order, as [name bytes, value
  // bytes]; null when there is no such section.
  function keyLines(file, section) {
    const b = bytesOf(file), want = section ? encoder.encode(section) : null, list = pieces(b);
    let n = 0;
    if (want) {
      for (;;) {
        if (n === list.length) return null;
        const h = classify(b, list[n][0], list[n][1]);
        n++;
        if (h && h.header && sameName(b, h.header, want)) break;
      }
    }
    const out = [];
    for (; n < list.length; n++) {
      const line = classify(b, list[n][0], list[n][1]);
      if (line && line.bracket) break;
      if (line) out.push([b.subarray(line.key[0], line.key[1]), line.value]);
    }
    return out;
  }

  // What the store's ini_gets finds: the value's bytes, or null when the
  // file holds no such key (an empty key name never matches).
  function getBytes(file, section, key) {
    const want = encoder.encode(key), lines = keyLines(file, section) || [];
    if (!want.length) return null;
    for (const [name, value] of lines) if (sameName(name, [0, name.length], want)) return value;
    return null;
  }

  // The keys of a section as text, each name once (its first line wins, as
  // a lookup would find it); key lines with an empty name are not keys.
  function entries(file, section) {
    const lines = keyLines(file, section) || [], seen = new Set(), out = [];
    for (const [name, value] of lines) {
      if (!name.length) continue;
      const folded = String.fromCharCode(...Array.from(name, upper));
      if (seen.has(folded)) continue;
      seen.add(folded);
      out.push({ key: decoder.decode(name), value: decoder.decode(value) });
    }
    return out;
  }

  const api = { getBytes, entries };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.IniDialect = api;
})(this);
