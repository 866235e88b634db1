'use strict';
// Runs a program built for node with its WebAssembly module handed in as
// bytes (the glue of this emscripten would otherwise try to fetch a file
// path). Usage: node run_under_node.js program.js [arguments...]
const fs = require('fs');
const path = require('path');

const program = path.resolve(process.argv[2]);
require(program)({
  wasmBinary: fs.readFileSync(program.replace(/\.js$/, '.wasm')),
  arguments: process.argv.slice(3),
  thisProgram: program,
}).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
