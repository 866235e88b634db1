// Trains byte-level BPE tokenizers with the `tokenizers` package, writes each
// as tokenizer.json and records how that package encodes a list of texts.
//
//   node oracle.js WORKDIR
//
// Reads WORKDIR/texts.json (a list of texts) and writes, for every variant,
// WORKDIR/<file> and one row per text into WORKDIR/expected.json:
// {"variants": [{"name", "file", "rows": [{"ids", "offsets", "decoded"}]}]}.
// Offsets are the package's own: code points of the text.
'use strict';
const fs = require('fs');
const path = require('path');
const { Tokenizer, AddedToken, byteLevelAlphabet } = require('tokenizers');

const work = process.argv[2];
const texts = JSON.parse(fs.readFileSync(path.join(work, 'texts.json'), 'utf8'));

// A split by Unicode classes, the kind chat models ship.
const WORDS =
  "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]*[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n/]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

// The split of the Qwen2 family.
const QWEN2_WORDS =
  "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

const byteLevel = (prefix, regex, trim) => ({
  type: 'ByteLevel', add_prefix_space: prefix, trim_offsets: trim, use_regex: regex,
});

const VARIANTS = [
  {
    name: 'chat',
    normalizer: { type: 'NFC' },
    pre_tokenizer: {
      type: 'Sequence',
      pretokenizers: [
        { type: 'Split', pattern: { Regex: WORDS }, behavior: 'Isolated', invert: false },
        byteLevel(false, false, false),
      ],
    },
    post_processor: byteLevel(false, false, false),
    added: [
      ['<|im_start|>', true, {}],
      ['<|im_end|>', true, {}],
      ['<|endoftext|>', true, {}],
      ['<think>', false, { normalized: false }],
    ],
    spellings: ['strings', 'pairs'],
  },
  {
    name: 'qwen2',
    normalizer: { type: 'NFC' },
    pre_tokenizer: {
      type: 'Sequence',
      pretokenizers: [
        { type: 'Split', pattern: { Regex: QWEN2_WORDS }, behavior: 'Isolated', invert: false },
        byteLevel(false, false, false),
      ],
    },
    post_processor: byteLevel(false, false, false),
    added: [
      ['<|endoftext|>', true, {}],
      ['<|im_start|>', true, {}],
      ['<|im_end|>', true, {}],
    ],
    spellings: ['strings'],
  },
  {
    name: 'gpt2',
    normalizer: { type: 'Sequence', normalizers: [{ type: 'NFD' }, { type: 'NFKC' }] },
    pre_tokenizer: byteLevel(true, true, true),
    post_processor: byteLevel(true, true, true),
    added: [
      ['<|endoftext|>', true, {}],
      ['[MASK]', true, { leftStrip: true }],
      ['<sep>', false, { rightStrip: true, normalized: false }],
      ['hello', false, { singleWord: true, normalized: true }],
      ['ﬁx', false, { normalized: true }],
    ],
    spellings: ['pairs'],
  },
  {
    name: 'splits',
    normalizer: { type: 'NFD' },
    pre_tokenizer: {
      type: 'Sequence',
      pretokenizers: [
        { type: 'Split', pattern: { String: '-' }, behavior: 'MergedWithNext', invert: false },
        { type: 'Split', pattern: { Regex: '\\s+' }, behavior: 'Removed', invert: false },
        { type: 'Split', pattern: { Regex: '[.,!?]' }, behavior: 'MergedWithPrevious', invert: false },
        { type: 'Split', pattern: { Regex: '\\d' }, behavior: 'Contiguous', invert: false },
        { type: 'Split', pattern: { Regex: '\\p{L}+' }, behavior: 'Isolated', invert: true },
        byteLevel(false, false, false),
      ],
    },
    post_processor: null,
    added: [],
    spellings: ['strings'],
  },
  {
    // The chat tokenizer with whole words taken from the vocabulary first.
    name: 'chat-whole-words',
    from: 'chat',
    edit: (json) => { json.model.ignore_merges = true; },
    spellings: ['pairs'],
  },
];

// A model that is not byte-level, written out rather than trained, for the
// unknown-character rules: one unknown token each, fused, byte fallback.
// Two cases stay out because the package's own answer is off there: a
// character dropped for want of an unknown token shifts the offsets of every
// later token, and byte tokens right after an unknown one come before it.
// The fallback case therefore has every byte in its vocabulary.
function plainFile(options) {
  const vocab = {};
  const letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?\'';
  for (const c of letters) vocab[c] = Object.keys(vocab).length;
  const merges = [['h', 'e'], ['l', 'l'], ['he', 'll'], ['hell', 'o'], ['t', 'h'], ['th', 'e']];
  for (const [a, b] of merges) vocab[a + b] = Object.keys(vocab).length;
  vocab['<unk>'] = Object.keys(vocab).length;
  if (options.bytes) {
    for (let b = 0; b < 256; ++b) {
      vocab[`<0x${b.toString(16).toUpperCase().padStart(2, '0')}>`] = Object.keys(vocab).length;
    }
  }
  return {
    version: '1.0', truncation: null, padding: null, added_tokens: [],
    normalizer: { type: 'NFKC' },
    pre_tokenizer: { type: 'Split', pattern: { Regex: '\\s+' }, behavior: 'Removed', invert: false },
    post_processor: null, decoder: null,
    model: {
      type: 'BPE', dropout: null, unk_token: options.unk ? '<unk>' : null, continuing_subword_prefix: null,
      end_of_word_suffix: null, fuse_unk: !!options.fuse, byte_fallback: !!options.bytes, ignore_merges: false,
      vocab, merges,
    },
  };
}

const PLAIN = [
  { name: 'plain, one unknown token each', options: { unk: true } },
  { name: 'plain, unknown characters fused', options: { unk: true, fuse: true } },
  { name: 'plain, byte fallback', options: { unk: true, bytes: true } },
];

// Text to learn merges from: every script and shape the texts use.
const CORPUS = [
  'The quick brown fox jumps over the lazy dog. Hello world, hello there!',
  "It's what we've seen: they'll say I'm fine and you'd agree.",
  'Café résumé naïve coöperate Zoë Ångström façade déjà vu',
  '東京は日本の首都です。北京欢迎你。한국어 텍스트도 있습니다.',
  'مرحبا بالعالم שלום עולם नमस्ते दुनिया Привет мир Γειά σου κόσμε',
  'Emoji 😀 👍🏽 👨‍👩‍👧 🎉🎉 ❤️ ✨',
  '<b>bold</b> <i>it</i> a < b > c ‹x› «y» -> => <= >=',
  'Numbers 0123456789 3.14159 2026-12-19 call 555-1234',
  'tabs\tand\nnew lines\r\n  indented    spaces     ',
  'ﬁx ﬂow ① ｆｕｌｌ ㍿ x² ½',
].join('\n');

function jsonOf(tokenizer) {
  const file = path.join(work, 'scratch.json');
  tokenizer.save(file);
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// The trained file, with every byte of the alphabet in the vocabulary (the
// trainer keeps only bytes it saw) and the added tokens after it.
function train(variant) {
  const config = {
    version: '1.0', truncation: null, padding: null, added_tokens: [],
    normalizer: variant.normalizer, pre_tokenizer: variant.pre_tokenizer,
    post_processor: variant.post_processor, decoder: byteLevel(true, true, true),
    model: {
      type: 'BPE', dropout: null, unk_token: null, continuing_subword_prefix: null,
      end_of_word_suffix: null, fuse_unk: false, byte_fallback: false, ignore_merges: false,
      vocab: {}, merges: [],
    },
  };
  const corpus = path.join(work, `corpus-${variant.name}.txt`);
  fs.writeFileSync(corpus, (CORPUS + '\n').repeat(20));
  const trainer = Tokenizer.fromString(JSON.stringify(config));
  trainer.train([corpus]);
  const trained = jsonOf(trainer);
  const vocab = trained.model.vocab;
  let next = Math.max(-1, ...Object.values(vocab)) + 1;
  for (const c of byteLevelAlphabet()) if (!(c in vocab)) vocab[c] = next++;
  const full = Tokenizer.fromString(JSON.stringify(trained));
  for (const [content, special, options] of variant.added) {
    full.addAddedTokens([new AddedToken(content, special, options)]);
  }
  return jsonOf(full);
}

function spell(json, spelling) {
  const out = JSON.parse(JSON.stringify(json));
  out.model.merges = out.model.merges.map((m) => {
    const pair = Array.isArray(m) ? m : m.split(' ');
    return spelling === 'strings' ? pair.join(' ') : pair;
  });
  return out;
}

async function record(name, file, json) {
  const text = JSON.stringify(json, null, 2);
  fs.writeFileSync(path.join(work, file), text);
  const tokenizer = Tokenizer.fromString(text);
  const rows = [];
  for (const t of texts) {
    const e = await tokenizer.encode(t, null, { addSpecialTokens: false });
    const ids = e.getIds();
    rows.push({ ids, offsets: e.getOffsets(), decoded: await tokenizer.decode(ids, false) });
  }
  return { name, file, rows };
}

async function main() {
  const expected = { variants: [] };
  const trained = {};
  for (const variant of VARIANTS) {
    const json = variant.from ? JSON.parse(JSON.stringify(trained[variant.from])) : train(variant);
    trained[variant.name] = json;
    if (variant.edit) variant.edit(json);
    for (const spelling of variant.spellings) {
      const file = `${variant.name}-${spelling}.json`;
      expected.variants.push(await record(`${variant.name} (merges as ${spelling})`, file, spell(json, spelling)));
    }
  }
  for (const [i, plain] of PLAIN.entries()) {
    expected.variants.push(await record(plain.name, `plain-${i}.json`, plainFile(plain.options)));
  }
  fs.writeFileSync(path.join(work, 'expected.json'), JSON.stringify(expected));
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
