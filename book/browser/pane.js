// The "Run it here" pane of a lesson's page: the lesson itself, compiled to
// WebAssembly (NAME.live.js holds it, compressed), runs in the page with what
// the learner types, as at a terminal. Output shows as the lesson writes it,
// decoded from CP932; standard error is marked as in the transcripts; a line
// typed is sent with its line end and echoed, and lines typed before the
// lesson reads wait for it. The lesson's folder is kept in the page's storage
// (book/wasi.js), one key a lesson.
(function () {
  "use strict";

  var pane = document.querySelector("[data-live]");
  if (!pane) {
    return;
  }
  var lesson = pane.getAttribute("data-lesson");
  var consoleView = pane.querySelector(".live-console");
  var input = pane.querySelector(".live-input");
  var runButton = pane.querySelector(".live-run");
  var endButton = pane.querySelector(".live-eof");
  var stopButton = pane.querySelector(".live-stop");
  var statusView = pane.querySelector(".live-status");
  var filesView = pane.querySelector(".live-files");
  var STORAGE_PREFIX = "course-book/live/";
  var INTERRUPTED = 130;  // 128 + SIGINT, the status after Ctrl-C at a terminal

  var module = null;   // the compiled lesson, made once
  var program = null;  // the run in progress
  var decoders = {};
  var queued = [];     // bytes typed and not yet read, a line an entry
  var inputEnded = false;
  var answering = false;  // a line was sent to the waiting lesson: its answer is timed
  var folder = window.Course.wasi ? new window.Course.wasi.Folder(STORAGE_PREFIX + lesson) : null;

  function setState(state, text) {
    pane.setAttribute("data-state", state);
    statusView.textContent = text;
    controls();
  }

  function controls() {
    var live = ["loading", "running", "reading"].indexOf(pane.getAttribute("data-state")) >= 0;
    input.disabled = !live || inputEnded;
    input.placeholder = input.disabled ? "" : "Type a line for the program, then Enter";
    endButton.disabled = !live || inputEnded;
    stopButton.disabled = !live || !program;
  }

  // ------------------------------------------------------------ the console

  // Appends text of a kind (out, err or kbd) where the console ends. The
  // line ends of standard error stay outside its marks, so that the mark's
  // label ends the line the text is on.
  function show(kind, text) {
    if (kind === "err") {
      text.split("\n").forEach(function (part, i) {
        if (i > 0) {
          show("out", "\n");
        }
        if (part) {
          var last = consoleView.lastChild;
          if (!(last && last.nodeName === "SPAN" && last.getAttribute("data-stream") === "stderr")) {
            last = consoleView.appendChild(document.createElement("span"));
            last.setAttribute("data-stream", "stderr");
          }
          last.appendChild(document.createTextNode(part));
        }
      });
    } else if (kind === "kbd") {
      if (text) {
        consoleView.appendChild(document.createElement("kbd")).textContent = text;
      }
    } else if (text) {
      var end = consoleView.lastChild;
      if (end && end.nodeType === Node.TEXT_NODE) {
        end.appendData(text);
      } else {
        consoleView.appendChild(document.createTextNode(text));
      }
    }
    consoleView.scrollTop = consoleView.scrollHeight;
  }

  function written(fd, bytes) {
    var decoder = decoders[fd] = decoders[fd] || new TextDecoder("shift_jis");
    show(fd === 2 ? "err" : "out", decoder.decode(bytes, {stream: true}));
    if (!performance.getEntriesByName("live-first-output").length) {
      performance.mark("live-first-output");
    }
    if (answering) {
      answering = false;
      performance.mark("live-answer");
      performance.measure("live-typed-to-answer", "live-typed", "live-answer");
    }
  }

  // What is typed is echoed as a terminal echoes it: the bytes the lesson
  // gets, decoded again, so that a character CP932 lacks shows as its "?".
  function echo(bytes, lineEnd) {
    show("kbd", new TextDecoder("shift_jis").decode(bytes));
    if (lineEnd) {
      show("out", "\n");
    }
  }

  // ------------------------------------------------------------ input

  function send(text, lineEnd) {
    var bytes = window.Course.cp932.encode(text);
    echo(bytes, lineEnd);
    var line = new Uint8Array(bytes.length + (lineEnd ? 1 : 0));
    line.set(bytes);
    if (lineEnd) {
      line[bytes.length] = 0x0a;
    }
    if (line.length) {
      queued.push(line);
    }
    wake();
  }

  function endInput() {
    if (input.value) {
      send(input.value, false);  // as Ctrl-D sends a line begun
      input.value = "";
    }
    inputEnded = true;
    controls();
    wake();
  }

  // The lesson waits for input and there is some (or its end): it goes on.
  function wake() {
    if (program && pane.getAttribute("data-state") === "reading" && (queued.length || inputEnded)) {
      setState("running", "Running");
      performance.mark("live-typed");
      answering = true;
      program.resume();
    }
  }

  // At most one line, as a terminal's read gives; an empty array at the end
  // of input; null while there is nothing to read.
  function read(room) {
    if (!queued.length) {
      return inputEnded ? new Uint8Array(0) : null;
    }
    var line = queued[0];
    if (line.length <= room) {
      queued.shift();
      return line;
    }
    queued[0] = line.subarray(room);
    return line.subarray(0, room);
  }

  // Enter submits the input's form, on a phone's keyboard too; an IME's
  // Enter, which ends a conversion, does not.
  input.form.addEventListener("submit", function (event) {
    event.preventDefault();
    if (input.disabled) {
      return;
    }
    var text = input.value;
    input.value = "";
    send(text, true);
  });
  input.addEventListener("keydown", function (event) {
    if (event.isComposing || event.keyCode === 229) {
      return;
    }
    if (event.ctrlKey && !event.altKey && !event.metaKey && (event.key === "d" || event.key === "D")) {
      event.preventDefault();
      endInput();
    } else if (event.ctrlKey && !event.altKey && !event.metaKey && (event.key === "c" || event.key === "C")
               && input.selectionStart === input.selectionEnd) {
      event.preventDefault();  // Ctrl-C with nothing selected to copy: as at a terminal
      stop();
    }
  });
  endButton.addEventListener("click", endInput);

  // ------------------------------------------------------------ the folder

  function showFiles() {
    if (!filesView || !folder) {
      return;
    }
    var list = filesView.querySelector(".live-file-list");
    list.textContent = "";
    folder.files.forEach(function (file, name) {
      var item = list.appendChild(document.createElement("li"));
      item.appendChild(document.createElement("code")).textContent = name;
      item.appendChild(document.createTextNode(" holding "));
      var content = item.appendChild(document.createElement("code"));
      content.setAttribute("lang", "ja");
      content.className = "live-file-content";
      content.textContent = new TextDecoder("shift_jis").decode(file.data);
    });
    filesView.hidden = folder.files.size === 0;
  }

  if (folder) {
    folder.onchange = showFiles;
  }
  if (filesView) {
    filesView.querySelector(".live-clear").addEventListener("click", function () {
      folder.clear();  // shown again by the folder's onchange
    });
    if (folder && !folder.storage) {
      filesView.querySelector(".live-kept").textContent =
        "This browser keeps nothing for the page: the folder lasts until the page is closed.";
    }
  }
  window.addEventListener("storage", function (event) {
    if (folder && event.key === folder.key) {
      folder.load();  // another page of the book changed it
      showFiles();
    }
  });

  // ------------------------------------------------------------ a run

  function ended(status) {
    program = null;
    Object.keys(decoders).forEach(function (fd) {
      show(fd === "2" ? "err" : "out", decoders[fd].decode());
    });
    setState("ended", "Exit status " + status);
    showFiles();
  }

  var host = {
    read: read,
    write: written,
    waiting: function () {
      setState("reading", "Waiting for input");
      wake();  // a line typed before the lesson read, or the end of input
    },
    ended: ended,
    failed: function (error) {
      program = null;
      setState("failed", "The lesson stopped on an error of the page's: " + error);
    },
  };

  function stop() {
    if (!program) {
      return;
    }
    program.drop();
    program = null;
    show("kbd", "^C");
    setState("ended", "Stopped, as by Ctrl-C: exit status " + INTERRUPTED);
    showFiles();
  }
  stopButton.addEventListener("click", stop);

  // Starts the lesson; a first run keeps what was typed while it loaded.
  function run(first) {
    if (program) {
      program.drop();
    }
    if (!first) {
      consoleView.textContent = "";
      queued = [];
      inputEnded = false;
    }
    decoders = {};
    answering = false;
    folder.load();  // as stored, whatever an earlier run left unfinished
    showFiles();
    program = new window.Course.wasi.Program(module, folder, host);
    setState("running", "Running");
    var started = program;
    program.start().catch(function (error) {
      if (program === started) {
        host.failed(error);
      }
    });
  }
  runButton.addEventListener("click", function () {
    if (module) {
      run(false);
      input.focus({preventScroll: true});
    }
  });

  // ------------------------------------------------------------ the module

  function unavailable(text) {
    pane.querySelector(".live-unavailable").textContent = text;
    runButton.disabled = true;
    setState("missing", "Not available");
    input.disabled = true;
  }

  function unpack(base64) {
    var packed = Uint8Array.from(atob(base64), function (ch) { return ch.charCodeAt(0); });
    var stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("gzip"));
    return new Response(stream).arrayBuffer();
  }

  var given = window.Course.lessonModule;
  if (!given || given.name !== lesson) {
    unavailable("The lesson's module (" + lesson + ".live.js) is missing from the book's folder; build the book again.");
  } else if (given.missing) {
    unavailable("This book was built without the lessons compiled to WebAssembly, which need Debian's packages " +
                given.missing + " (sudo apt-get install " + given.missing + "), then the book configured and built " +
                "again (cmake --workflow --preset book).");
  } else if (!window.WebAssembly || !window.DecompressionStream || !window.Course.wasi || !window.Course.cp932) {
    unavailable("This browser cannot run the lesson: it needs WebAssembly and DecompressionStream " +
                "(Chrome or Edge 80, Firefox 113, Safari 16.4, or later).");
  } else {
    setState("loading", "Loading");
    unpack(given.gzip).then(function (bytes) {
      return WebAssembly.compile(bytes);
    }).then(function (compiled) {
      module = compiled;
      run(true);
    }).catch(function (error) {
      unavailable("The lesson could not be loaded: " + error);
    });
  }
  showFiles();
})();
