// The INI dialect exactly as the device's store reads it, over the bytes of
// a file: lines in pieces of at most 511 bytes, whitespace = bytes 1 to 32,
// ";" or "#" comments, "=" (else ":") as separator, values cut at a comment
// outside double quotes and unquoted, names matched without regard to the
// case of A to Z, the first section and the first key of a name winning.
// Runs in the page and, unchanged, under node for the dialect tests.
(function (root) {
  'use strict';

  var PIECE_MAX = 511; // the store reads into a 512-byte buffer
  var NL = 10, QUOTE = 34, HASH = 35, COLON = 58, SEMI = 59, EQ = 61,
    LBRACKET = 91, BACKSLASH = 92, RBRACKET = 93;

  function blank(c) { return c >= 1 && c <= 32; }
  function skipLeading(b, i, end) { while (i < end && blank(b[i])) i++; return i; }
  function skipTrailing(b, i, base) { while (i > base && blank(b[i - 1])) i--; return i; }

  // Pieces as the store's line reads give them: up to and including a
  // newline, at most 511 bytes. A zero byte ends the text of its piece.
  function pieces(b) {
    var out = [], i = 0;
    while (i < b.length) {
      var end = Math.min(i + PIECE_MAX, b.length), next = end;
      for (var j = i; j < end; j++) if (b[j] === NL) { next = j + 1; break; }
      var text = next;
      for (var z = i; z < next; z++) if (b[z] === 0) { text = z; break; }
      out.push([i, text]);
      i = next;
    }
    return out;
  }

  // Value cleaning: cut at the first ";" or "#" outside quotes (a "" or \"
  // pair never changes the quote state), strip trailing whitespace, and
  // unquote a value that begins and ends with a quote.
  function clean(b, i, end) {
    var start = i, inQuotes = false;
    while (i < end) {
      var c = b[i];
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
    var stop = skipTrailing(b, i, start);
    if (stop === start || b[start] !== QUOTE || b[stop - 1] !== QUOTE) return b.subarray(start, stop);
    // A lone quote is its own first and last byte: the empty string.
    var r = start + 1, innerEnd = Math.max(r, stop - 1), out = [];
    for (; r < innerEnd; r++) {
      if ((b[r] === QUOTE || b[r] === BACKSLASH) && r + 1 < innerEnd && b[r + 1] === QUOTE) r++;
      out.push(b[r]);
    }
    return Uint8Array.from(out);
  }

  // Classifies one piece: a header (with the bounds of its name), a "["
  // without "]" (which still ends a section), a key line (name bounds and
  // cleaned value), or null for comments, blank and other lines.
  function classify(b, s, e) {
    var i = skipLeading(b, s, e);
    if (i === e) return null;
    if (b[i] === LBRACKET) {
      var close = -1;
      for (var k = e - 1; k > i; k--) if (b[k] === RBRACKET) { close = k; break; }
      if (close < 0) return { bracket: true };
      var from = skipLeading(b, i + 1, close);
      return { bracket: true, header: [from, skipTrailing(b, close, from)] };
    }
    if (b[i] === SEMI || b[i] === HASH) return null;
    var sep = b.subarray(i, e).indexOf(EQ);
    if (sep < 0) sep = b.subarray(i, e).indexOf(COLON);
    if (sep < 0) return null;
    sep += i;
    return { key: [i, skipTrailing(b, sep, i)], value: clean(b, skipLeading(b, sep + 1, e), e) };
  }

  function upper(c) { return c >= 97 && c <= 122 ? c - 32 : c; }
  function sameName(b, range, name) {
    if (range[1] - range[0] !== name.length) return false;
    for (var i = 0; i < name.length; i++) if (upper(b[range[0] + i]) !== upper(name[i])) return false;
    return true;
  }

  var encoder = new TextEncoder(), decoder = new TextDecoder('utf-8');
  function bytesOf(text) { return typeof text === 'string' ? encoder.encode(text) : new Uint8Array(text); }

  // The key lines of the first section called `section` (null or "" for the
  // lines before the first header), in file order, as [name bytes, value
  // bytes]; null when there is no such section.
  function keyLines(file, section) {
    var b = bytesOf(file), want = section ? encoder.encode(section) : null;
    var list = pieces(b), n = 0;
    if (want) {
      for (;;) {
        if (n === list.length) return null;
        var h = classify(b, list[n][0], list[n][1]);
        n++;
        if (h && h.header && sameName(b, h.header, want)) break;
      }
    }
    var out = [];
    for (; n < list.length; n++) {
      var line = classify(b, list[n][0], list[n][1]);
      if (line && line.bracket) break;
      if (line) out.push([b.subarray(line.key[0], line.key[1]), line.value]);
    }
    return out;
  }

  // What the store's ini_gets finds: the value's bytes, or null when the
  // file holds no such key (an empty key name never matches).
  function getBytes(file, section, key) {
    var want = encoder.encode(key), lines = keyLines(file, section) || [];
    if (!want.length) return null;
    for (var i = 0; i < lines.length; i++) {
      if (sameName(lines[i][0], [0, lines[i][0].length], want)) return lines[i][1];
    }
    return null;
  }

  // The keys of a section as text, each name once (its first line wins, as
  // a lookup would find it); key lines with an empty name are not keys.
  function entries(file, section) {
    var lines = keyLines(file, section) || [], seen = {}, out = [];
    for (var i = 0; i < lines.length; i++) {
      var name = lines[i][0];
      if (!name.length) continue;
      var folded = String.fromCharCode.apply(null, Array.from(name, upper));
      if (seen[folded]) continue;
      seen[folded] = true;
      out.push({ key: decoder.decode(name), value: decoder.decode(lines[i][1]) });
    }
    return out;
  }

  var api = { getBytes: getBytes, entries: entries };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.IniDialect = api;
})(this);
