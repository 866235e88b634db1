// Loading: the module file sits beside this glue as "omba_engine_wasm_bg.wasm".
// Bytes handed in as `wasmBinary` are instantiated as they are; a "data:" URL
// is decoded; otherwise the file is fetched once, compiled while it downloads
// when it is served as "application/wasm", else read whole and instantiated.
Module['locateFile'] = Module['locateFile'] || function (path, prefix) {
  return prefix + path.replace(/\.wasm$/, '_bg.wasm');
};
Module['instantiateWasm'] = Module['instantiateWasm'] || function (imports, receiveInstance) {
  var url = wasmBinaryFile;
  var pending;
  if (Module['wasmBinary']) {
    pending = WebAssembly.instantiate(Module['wasmBinary'], imports);
  } else if (url.startsWith('data:')) {
    var text = atob(url.slice(url.indexOf(',') + 1));
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    pending = WebAssembly.instantiate(bytes, imports);
  } else {
    pending = fetch(url, { credentials: 'same-origin' }).then(function (response) {
      if (!response.ok) throw new Error('failed to load ' + url + ': HTTP ' + response.status);
      var type = response.headers.get('Content-Type') || '';
      if (typeof WebAssembly.instantiateStreaming === 'function' && type.startsWith('application/wasm')) {
        return WebAssembly.instantiateStreaming(response, imports);
      }
      return response.arrayBuffer().then(function (body) { return WebAssembly.instantiate(body, imports); });
    });
  }
  pending.then(function (result) { receiveInstance(result.instance, result.module); }, readyPromiseReject);
  return {};
};
