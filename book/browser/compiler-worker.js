// The compiler's worker: Clang and LLD as WebAssembly (the book's compiler/
// folder, as compiler.json names its files), run on a learner's edit that
// the page sends, off the page's thread. The page ends this worker when a
// build passes its time, and makes another.
//
// The page sends {load: {manifest, base}} once, then {build: {id, args,
// files}}: the compiler's arguments and the files it sees (the edit, with
// its literals already CP932 escapes, and the lesson's own headers). It is
// told {progress: {done, total}} while the compiler's files arrive, then
// {loaded: {seconds}} or {failed: text}, and for each build {built: {id,
// ok, module, output, seconds, limit}}: the module's bytes where it built,
// what the compiler wrote, and "memory" where it ran out of its memory.
(function () {
  "use strict";

  var scope = self;
  var clang = null;  // a promise of the compiler's module

  // The compiler's bundle fetches each of its files by its name beside it;
  // the book holds each compressed, under a name that changes with its
  // content, which a browser keeps.
  function fetchCompressed(manifest, base) {
    var plain = scope.fetch.bind(scope);
    return function (input, init) {
      var address = new URL(typeof input === "string" ? input : input.url || String(input), base);
      var name = address.pathname.split("/").pop();
      if (!Object.prototype.hasOwnProperty.call(manifest.files, name)) {
        return plain(input, init);
      }
      return plain(new URL(manifest.files[name], base).href).then(function (response) {
        if (!response.ok) {
          throw new Error("the compiler's file " + manifest.files[name] + " could not be fetched: " +
                          response.status);
        }
        var type = /\.wasm$/.test(name) ? "application/wasm" : "application/octet-stream";
        var body = response.body.pipeThrough(new DecompressionStream("gzip"));
        return new Response(body, {headers: {"Content-Type": type}});
      });
    };
  }

  function load(given) {
    var started = performance.now();
    var base = new URL(given.base, scope.location.href).href;
    var total = 0;
    Object.keys(given.manifest.sizes).forEach(function (name) { total += given.manifest.sizes[name].bytes; });
    // Set before the bundle is read: it takes the fetch there is then.
    scope.fetch = fetchCompressed(given.manifest, base);
    clang = import(new URL(given.manifest.bundle, base).href).then(function (bundle) {
      var last = 0;
      // Its files fetched and compiled, and no build yet (no arguments).
      return Promise.resolve(bundle.runClang(null, {}, {
        fetchProgress: function (status) {
          var now = performance.now();
          if (now - last > 100 || status.doneLength === status.totalLength) {
            last = now;
            scope.postMessage({progress: {done: status.doneLength, total: status.totalLength || total}});
          }
        },
      })).then(function () { return bundle; });
    });
    clang.then(function () {
      scope.postMessage({loaded: {seconds: (performance.now() - started) / 1000}});
    }, function (error) {
      scope.postMessage({failed: "The compiler could not be loaded: " + error});
    });
  }

  function build(given) {
    var started = performance.now();
    var output = [];
    var decoder = new TextDecoder("utf-8");
    function collect(bytes) {
      if (bytes) {
        output.push(decoder.decode(bytes, {stream: true}));
      }
    }
    function done(ok, module, limit) {
      output.push(decoder.decode());
      var message = {built: {id: given.id, ok: ok, module: module, output: output.join(""),
        seconds: (performance.now() - started) / 1000}};
      if (limit) {
        message.built.limit = limit;
      }
      scope.postMessage(message, module ? [module] : []);
    }
    clang.then(function (bundle) {
      var files = {};
      Object.keys(given.files).forEach(function (name) { files[name] = given.files[name]; });
      return bundle.runClang(given.args, files, {stdout: collect, stderr: collect, decodeASCII: false});
    }).then(function (tree) {
      var made = tree && tree[given.output];
      if (!(made instanceof Uint8Array)) {
        done(false, null);
        return;
      }
      var module = made.slice().buffer;
      done(true, module);
    }, function (error) {
      if (error && typeof error.code === "number") {
        done(false, null);  // it exited: its messages say why
        return;
      }
      // Its memory has a maximum (book/generator/compiler.py): past it,
      // LLVM says so and aborts.
      var said = output.join("") + decoder.decode();
      output = [said];
      if (/out of memory/.test(said)) {
        done(false, null, "memory");
        return;
      }
      output.push("\nThe compiler failed: " + error + "\n");
      done(false, null);
    });
  }

  scope.onmessage = function (event) {
    var message = event.data;
    if (message.load && !clang) {
      load(message.load);
    } else if (message.build && clang) {
      build(message.build);
    }
  };
})();
