// A run of a lesson compiled to WebAssembly, and the system calls (WASI,
// wasi_snapshot_preview1) it makes, answered by the page: Course.wasi.Run
// owns the run (its input, the end of input, its state) and reports what
// happens as events, which the pane (pane.js) draws; the lesson's folder is a
// Folder, kept in the page's storage. A lesson reads standard input as if it
// could wait; when no line has been typed yet, the read unwinds the lesson's
// stack (the web build's asyncify) and the run rewinds it once a line comes.
(function () {
  "use strict";

  var ERRNO = {
    SUCCESS: 0, ACCES: 2, BADF: 8, EXIST: 20, INVAL: 28, IO: 29, ISDIR: 31, NOENT: 44,
    NOSPC: 51, NOSYS: 52, NOTDIR: 54, SPIPE: 70, NOTCAPABLE: 76,
  };
  var FILETYPE = {CHARACTER_DEVICE: 2, DIRECTORY: 3, REGULAR_FILE: 4};
  var RIGHT_FD_READ = 2, RIGHT_FD_SEEK = 4, RIGHT_FD_TELL = 32, RIGHT_FD_WRITE = 64;
  var OFLAG_CREAT = 1, OFLAG_DIRECTORY = 2, OFLAG_EXCL = 4, OFLAG_TRUNC = 8;
  var FDFLAG_APPEND = 1;
  var ALL_RIGHTS = 0x1fffffff;
  var TERMINAL_RIGHTS = ALL_RIGHTS & ~(RIGHT_FD_SEEK | RIGHT_FD_TELL);  // what makes isatty() true
  var FOLDER_FD = 3;          // the one folder the lesson sees, its current directory
  var FILE_LIMIT = 1 << 20;   // a file may hold 1 MiB; more is a full disk
  var STACK_ROOM = 64 * 1024; // the size of course_live_stack (book/wasm/stack.cpp)

  function bytesToText(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return text;
  }

  function textToBytes(text) {
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) {
      bytes[i] = text.charCodeAt(i) & 0xff;
    }
    return bytes;
  }

  // ------------------------------------------------------------ the folder

  // The files of one lesson's folder, each name with its bytes, kept in the
  // page's storage (localStorage) under key, one key a lesson. What a lesson
  // changes is stored when a file it wrote is closed, renamed or removed;
  // when the storage refuses (it is full), the folder goes back to what is
  // stored and the call fails, so the storage and the folder never differ.
  // The storage is written through the table of calls (calls.store, calls.unstore).
  function Folder(key) {
    this.key = key;
    this.files = new Map();
    this.onchange = null;  // called once what is stored has changed
    this.storage = null;
    try {
      this.storage = window.localStorage;
      this.storage.getItem(key);
    } catch (error) {
      this.storage = null;  // no storage here: the files last as long as the page
    }
    this.load();
  }

  Folder.prototype.load = function () {
    this.files = new Map();
    var stored = this.storage && this.storage.getItem(this.key);
    if (!stored) {
      return;
    }
    try {
      var files = JSON.parse(stored);
      Object.keys(files).forEach(function (name) {
        this.files.set(name, {data: textToBytes(String(files[name]))});
      }, this);
    } catch (error) {
      this.files = new Map();  // not the book's: as if there were nothing
    }
  };

  Folder.prototype.changed = function () {
    if (this.onchange) {
      this.onchange();
    }
  };

  // False, with the folder as stored, when the storage refuses.
  Folder.prototype.store = function () {
    var stored = true;
    if (this.storage) {
      var files = {};
      this.files.forEach(function (file, name) { files[name] = bytesToText(file.data); });
      try {
        if (this.files.size) {
          calls.store(this.storage, this.key, JSON.stringify(files));
        } else {
          calls.unstore(this.storage, this.key);
        }
      } catch (error) {
        this.load();
        stored = false;
      }
    }
    this.changed();
    return stored;
  };

  Folder.prototype.clear = function () {
    this.files = new Map();
    return this.store();
  };

  // ------------------------------------------------------------ the calls

  // The table of calls through which every run answers its lesson, and
  // through which a Folder writes the storage: each WASI call by its name,
  // called with the run and the call's own arguments, giving an errno; and
  // store(storage, key, text), unstore(storage, key). Only tests put calls of
  // their own in it, to make one fail (tests/book/live_check.py); a call the
  // table lacks fails as one the system lacks (NOSYS).
  function none() { return ERRNO.SUCCESS; }
  function noneSizes(run, count, size) {
    // A lesson has no arguments and no environment: none of either, in no bytes.
    var view = run.view();
    view.setUint32(count, 0, true);
    view.setUint32(size, 0, true);
    return ERRNO.SUCCESS;
  }
  var calls = {
    args_sizes_get: noneSizes,
    args_get: none,
    environ_sizes_get: noneSizes,
    environ_get: none,
    proc_exit: function (run, status) {
      throw new Exit(status);
    },
    fd_read: function (run, fd, iovs, count, read) { return run.fdRead(fd, iovs, count, read); },
    fd_write: function (run, fd, iovs, count, written) { return run.fdWrite(fd, iovs, count, written); },
    fd_close: function (run, fd) { return run.fdClose(fd); },
    fd_seek: function (run, fd, offset, whence, position) { return run.fdSeek(fd, offset, whence, position); },
    fd_fdstat_get: function (run, fd, stat) { return run.fdStat(fd, stat); },
    fd_filestat_get: function (run, fd, stat) { return run.fileStat(fd, stat); },
    fd_sync: function (run, fd) { return run.fds.has(fd) ? ERRNO.SUCCESS : ERRNO.BADF; },
    fd_prestat_get: function (run, fd, prestat) {
      if (fd !== FOLDER_FD) {
        return ERRNO.BADF;
      }
      var view = run.view();
      view.setUint8(prestat, 0);  // a directory
      view.setUint32(prestat + 4, 1, true);
      return ERRNO.SUCCESS;
    },
    fd_prestat_dir_name: function (run, fd, path, length) {
      if (fd !== FOLDER_FD) {
        return ERRNO.BADF;
      }
      if (length >= 1) {
        run.view().setUint8(path, 0x2e);  // "."
      }
      return ERRNO.SUCCESS;
    },
    path_open: function (run, fd, lookup, path, pathLength, oflags, rightsBase, rightsInheriting, fdflags, opened) {
      return run.pathOpen(fd, run.text(path, pathLength), oflags, rightsBase, fdflags, opened);
    },
    path_rename: function (run, fd, from, fromLength, toFd, to, toLength) {
      return run.pathRename(fd, run.text(from, fromLength), toFd, run.text(to, toLength));
    },
    path_unlink_file: function (run, fd, path, length) {
      return run.pathUnlink(fd, run.text(path, length));
    },
    path_filestat_get: function (run, fd, lookup, path, length, stat) {
      return run.pathStat(fd, run.text(path, length), stat);
    },
    clock_time_get: function (run, id, precision, time) {
      run.view().setBigUint64(time, BigInt(Math.round(Date.now() * 1e6)), true);
      return ERRNO.SUCCESS;
    },
    random_get: function (run, at, length) {
      window.crypto.getRandomValues(run.bytes(at, length));
      return ERRNO.SUCCESS;
    },
    sched_yield: none,
    store: function (storage, key, text) { storage.setItem(key, text); },
    unstore: function (storage, key) { storage.removeItem(key); },
  };

  // ------------------------------------------------------------ a run

  function Exit(status) {
    this.status = status;
  }

  var INTERRUPTED = 130;  // 128 + SIGINT, the status after Ctrl-C at a terminal

  // One run of a lesson in folder (a Folder). It owns its input: lines typed
  // wait in it until the lesson reads them, also before it starts. Its state
  // is one of "starting", "running", "reading" (waits for input), "ended"
  // and "failed". It reports, to the functions given to on(event, f):
  //   output(fd, bytes)        bytes the lesson wrote to standard output (1) or error (2);
  //   typed(bytes, lineEnd)    bytes typed, as a terminal echoes them;
  //   state(state)             its state changed;
  //   end(status, stopped)     it ended with that exit status, stopped by stop() or not;
  //   failed(error)            it stopped on an error of the page's.
  function Run(folder) {
    this.folder = folder;
    this.handlers = {};
    this.state = "starting";
    this.queued = [];         // bytes typed and not yet read, a line an entry
    this.inputEnded = false;
    this.typed = [];          // every line typed, as text, for whoever asks afterwards
    this.inside = false;      // the lesson's code is on the stack
    this.exports = null;
    this.stack = 0;
    this.fds = new Map([[0, {kind: "stdin"}], [1, {kind: "stdout"}], [2, {kind: "stderr"}],
                        [FOLDER_FD, {kind: "folder"}]]);
    this.nextFd = FOLDER_FD + 1;
  }

  Run.prototype.on = function (event, handler) {
    (this.handlers[event] = this.handlers[event] || []).push(handler);
    return this;
  };

  Run.prototype.emit = function (event) {
    var args = Array.prototype.slice.call(arguments, 1);
    (this.handlers[event] || []).forEach(function (handler) { handler.apply(null, args); });
  };

  Run.prototype.become = function (state) {
    this.state = state;
    this.emit("state", state);
  };

  Run.prototype.over = function () {
    return this.state === "ended" || this.state === "failed";
  };

  // Starts the lesson's module (a WebAssembly.Module); a promise of its start.
  Run.prototype.start = function (module) {
    var self = this;
    this.module = module;
    return WebAssembly.instantiate(module, this.imports()).then(function (instance) {
      if (self.over()) {
        return;
      }
      self.exports = instance.exports;
      self.stack = self.exports.course_live_stack.value;
      self.become("running");
      self.go(false);
    }).catch(function (error) {
      self.fail(error);
    });
  };

  // Runs the lesson until it ends or waits for input that is not there;
  // rewinding, from the read it waits in. One loop, never entered twice: a
  // line typed while the lesson runs waits in the queue for its read.
  Run.prototype.go = function (rewinding) {
    while (!this.over()) {
      if (rewinding) {
        this.exports.asyncify_start_rewind(this.stack);
        this.rewinding = true;
      }
      this.inside = true;
      this.unwound = false;
      try {
        this.exports._start();
      } catch (error) {
        this.inside = false;
        if (error instanceof Exit) {
          this.end(error.status, false);
        } else {
          this.fail(error);
        }
        return;
      }
      this.inside = false;
      if (!this.unwound) {
        this.end(0, false);  // main returned 0: _start returns without proc_exit
        return;
      }
      this.exports.asyncify_stop_unwind();
      if (!this.ready()) {
        this.become("reading");
        return;
      }
      rewinding = true;  // typed while it ran: it reads on at once
    }
  };

  Run.prototype.end = function (status, stopped) {
    if (this.over()) {
      return;
    }
    this.become("ended");
    this.emit("end", status, stopped);
  };

  Run.prototype.fail = function (error) {
    if (this.over()) {
      return;
    }
    this.become("failed");
    this.emit("failed", error);
  };

  // There is something to read: a line, or the end of input.
  Run.prototype.ready = function () {
    return this.queued.length > 0 || this.inputEnded;
  };

  // The lesson waits and there is input now: it goes on from its read.
  Run.prototype.wake = function () {
    if (this.state === "reading" && this.ready() && !this.inside) {
      this.become("running");
      this.go(true);
    }
  };

  // bytes (CP932) typed, and a line end after them if lineEnd.
  Run.prototype.type = function (bytes, lineEnd) {
    if (this.over() || this.inputEnded) {
      return;
    }
    this.emit("typed", bytes, lineEnd);
    this.typed.push(bytes);
    var line = new Uint8Array(bytes.length + (lineEnd ? 1 : 0));
    line.set(bytes);
    if (lineEnd) {
      line[bytes.length] = 0x0a;
    }
    if (line.length) {
      this.queued.push(line);
    }
    this.wake();
  };

  // Ctrl-D: the input ends (after what was typed).
  Run.prototype.endInput = function () {
    if (this.over()) {
      return;
    }
    this.inputEnded = true;
    this.wake();
  };

  // Ctrl-C: the lesson is dropped where it stands, as a signal ends a process.
  Run.prototype.stop = function () {
    this.end(INTERRUPTED, true);
  };

  // At most one line, as a terminal's read gives; an empty array at the end
  // of input; null while there is nothing to read.
  Run.prototype.input = function (room) {
    if (!this.queued.length) {
      return this.inputEnded ? new Uint8Array(0) : null;
    }
    var line = this.queued[0];
    if (line.length <= room) {
      this.queued.shift();
      return line;
    }
    this.queued[0] = line.subarray(room);
    return line.subarray(0, room);
  };

  Run.prototype.view = function () {
    return new DataView(this.exports.memory.buffer);
  };

  Run.prototype.bytes = function (at, length) {
    return new Uint8Array(this.exports.memory.buffer, at, length);
  };

  // A name the lesson passes (UTF-8), such as a path.
  Run.prototype.text = function (at, length) {
    return new TextDecoder("utf-8").decode(this.bytes(at, length).slice());
  };

  // The buffers of an iovec array, as [address, length] pairs.
  Run.prototype.buffers = function (iovs, count) {
    var view = this.view();
    var list = [];
    for (var i = 0; i < count; i++) {
      list.push([view.getUint32(iovs + 8 * i, true), view.getUint32(iovs + 8 * i + 4, true)]);
    }
    return list;
  };

  // The module's imports, each WASI call answered through the table of calls
  // as it stands when the call is made.
  Run.prototype.imports = function () {
    var self = this;
    var imports = {};
    WebAssembly.Module.imports(this.module).forEach(function (entry) {
      if (entry.kind !== "function") {
        return;
      }
      var space = imports[entry.module] = imports[entry.module] || {};
      var name = entry.name;
      var wasi = entry.module === "wasi_snapshot_preview1";
      space[name] = function () {
        if (self.over()) {
          throw new Exit(INTERRUPTED);  // stopped from within: the lesson goes no further
        }
        var call = wasi && Object.prototype.hasOwnProperty.call(calls, name) && calls[name];
        if (!call) {
          return ERRNO.NOSYS;
        }
        var args = Array.prototype.slice.call(arguments);
        args.unshift(self);
        return call.apply(null, args);
      };
    });
    return imports;
  };

  Run.prototype.fdRead = function (fd, iovs, count, read) {
    if (this.rewinding) {
      // The read the lesson waited in, called again as the stack is rewound.
      this.exports.asyncify_stop_rewind();
      this.rewinding = false;
    }
    var open = this.fds.get(fd);
    if (!open || !(open.kind === "stdin" || (open.kind === "file" && open.read))) {
      return ERRNO.BADF;
    }
    var buffers = this.buffers(iovs, count);
    var room = buffers.reduce(function (sum, buffer) { return sum + buffer[1]; }, 0);
    var data;
    if (open.kind === "stdin") {
      data = this.input(room);
      if (data === null) {
        // Nothing typed yet: unwind, and come back here once there is.
        var view = this.view();
        view.setUint32(this.stack, this.stack + 8, true);
        view.setUint32(this.stack + 4, this.stack + STACK_ROOM, true);
        this.exports.asyncify_start_unwind(this.stack);
        this.unwound = true;
        return ERRNO.SUCCESS;
      }
    } else {
      data = open.file.data.subarray(open.position, open.position + room);
      open.position += data.length;
    }
    var done = 0;
    var memory = this.exports.memory.buffer;
    buffers.forEach(function (buffer) {
      var part = data.subarray(done, done + buffer[1]);
      new Uint8Array(memory, buffer[0], part.length).set(part);
      done += part.length;
    });
    this.view().setUint32(read, done, true);
    return ERRNO.SUCCESS;
  };

  Run.prototype.fdWrite = function (fd, iovs, count, written) {
    var open = this.fds.get(fd);
    if (!open || open.kind === "stdin" || open.kind === "folder" || (open.kind === "file" && !open.write)) {
      return ERRNO.BADF;
    }
    var buffers = this.buffers(iovs, count);
    var total = buffers.reduce(function (sum, buffer) { return sum + buffer[1]; }, 0);
    var joined = new Uint8Array(total);
    var offset = 0;
    buffers.forEach(function (buffer) {
      joined.set(this.bytes(buffer[0], buffer[1]), offset);
      offset += buffer[1];
    }, this);
    if (open.kind === "file") {
      var file = open.file;
      var at = open.append ? file.data.length : open.position;
      if (at + total > FILE_LIMIT) {
        return ERRNO.NOSPC;
      }
      if (at + total > file.data.length) {
        var grown = new Uint8Array(at + total);
        grown.set(file.data);
        file.data = grown;
      }
      file.data.set(joined, at);
      open.position = at + total;
      open.changed = true;
    } else if (total) {
      this.emit("output", fd, joined);
    }
    this.view().setUint32(written, total, true);
    return ERRNO.SUCCESS;
  };

  Run.prototype.fdClose = function (fd) {
    var open = this.fds.get(fd);
    if (!open) {
      return ERRNO.BADF;
    }
    this.fds.delete(fd);
    if (open.kind === "file" && open.changed) {
      return this.folder.store() ? ERRNO.SUCCESS : ERRNO.NOSPC;
    }
    return ERRNO.SUCCESS;
  };

  Run.prototype.fdSeek = function (fd, offset, whence, position) {
    var open = this.fds.get(fd);
    if (!open) {
      return ERRNO.BADF;
    }
    if (open.kind !== "file") {
      return ERRNO.SPIPE;
    }
    var base = whence === 0 ? 0 : whence === 1 ? open.position : open.file.data.length;
    var target = base + Number(offset);
    if (target < 0) {
      return ERRNO.INVAL;
    }
    open.position = target;
    this.view().setBigUint64(position, BigInt(target), true);
    return ERRNO.SUCCESS;
  };

  // What an open descriptor is: the folder, a file in it, or the terminal.
  function fileType(open) {
    return open.kind === "folder" ? FILETYPE.DIRECTORY
         : open.kind === "file" ? FILETYPE.REGULAR_FILE : FILETYPE.CHARACTER_DEVICE;
  }

  Run.prototype.fdStat = function (fd, stat) {
    var open = this.fds.get(fd);
    if (!open) {
      return ERRNO.BADF;
    }
    var view = this.view();
    var type = fileType(open);
    // Standard input, output and error are a terminal, as when the lesson
    // was recorded: its standard output is then written line by line.
    var rights = type === FILETYPE.CHARACTER_DEVICE ? TERMINAL_RIGHTS : ALL_RIGHTS;
    view.setUint8(stat, type);
    view.setUint16(stat + 2, open.append ? FDFLAG_APPEND : 0, true);
    view.setBigUint64(stat + 8, BigInt(rights), true);
    view.setBigUint64(stat + 16, BigInt(ALL_RIGHTS), true);
    return ERRNO.SUCCESS;
  };

  Run.prototype.writeStat = function (stat, type, size) {
    var view = this.view();
    for (var i = 0; i < 64; i += 8) {
      view.setBigUint64(stat + i, 0n, true);
    }
    view.setBigUint64(stat + 8, 1n, true);  // ino
    view.setUint8(stat + 16, type);
    view.setBigUint64(stat + 24, 1n, true);  // nlink
    view.setBigUint64(stat + 32, BigInt(size), true);
  };

  Run.prototype.fileStat = function (fd, stat) {
    var open = this.fds.get(fd);
    if (!open) {
      return ERRNO.BADF;
    }
    this.writeStat(stat, fileType(open), open.kind === "file" ? open.file.data.length : 0);
    return ERRNO.SUCCESS;
  };

  // A name in the folder; null for anything else (a path with a folder in it).
  function plainName(name) {
    return name && name !== "." && name !== ".." && name.indexOf("/") < 0 ? name : null;
  }

  Run.prototype.pathStat = function (fd, path, stat) {
    if (fd !== FOLDER_FD) {
      return ERRNO.BADF;
    }
    if (path === ".") {
      this.writeStat(stat, FILETYPE.DIRECTORY, 0);
      return ERRNO.SUCCESS;
    }
    var name = plainName(path);
    var file = name && this.folder.files.get(name);
    if (!file) {
      return ERRNO.NOENT;
    }
    this.writeStat(stat, FILETYPE.REGULAR_FILE, file.data.length);
    return ERRNO.SUCCESS;
  };

  Run.prototype.pathOpen = function (fd, path, oflags, rightsBase, fdflags, opened) {
    if (fd !== FOLDER_FD) {
      return ERRNO.BADF;
    }
    var name = plainName(path);
    if (!name) {
      return path === "." ? ERRNO.ISDIR : ERRNO.NOENT;
    }
    if (oflags & OFLAG_DIRECTORY) {
      return ERRNO.NOTDIR;
    }
    var rights = Number(BigInt.asUintN(32, BigInt(rightsBase)));
    var write = (rights & RIGHT_FD_WRITE) !== 0;
    var file = this.folder.files.get(name);
    if (file && (oflags & OFLAG_CREAT) && (oflags & OFLAG_EXCL)) {
      return ERRNO.EXIST;
    }
    var changed = false;
    if (!file) {
      if (!(oflags & OFLAG_CREAT)) {
        return ERRNO.NOENT;
      }
      file = {data: new Uint8Array(0)};
      this.folder.files.set(name, file);
      changed = true;
    } else if ((oflags & OFLAG_TRUNC) && write) {
      file.data = new Uint8Array(0);
      changed = true;
    }
    var number = this.nextFd++;
    this.fds.set(number, {kind: "file", name: name, file: file, position: 0, read: (rights & RIGHT_FD_READ) !== 0,
                          write: write, append: (fdflags & FDFLAG_APPEND) !== 0, changed: changed});
    this.view().setUint32(opened, number, true);
    return ERRNO.SUCCESS;
  };

  Run.prototype.pathRename = function (fd, from, toFd, to) {
    if (fd !== FOLDER_FD || toFd !== FOLDER_FD) {
      return ERRNO.BADF;
    }
    var source = plainName(from);
    var target = plainName(to);
    var file = source && this.folder.files.get(source);
    if (!file || !target) {
      return ERRNO.NOENT;
    }
    this.folder.files.delete(source);
    this.folder.files.set(target, file);
    return this.folder.store() ? ERRNO.SUCCESS : ERRNO.NOSPC;
  };

  Run.prototype.pathUnlink = function (fd, path) {
    if (fd !== FOLDER_FD) {
      return ERRNO.BADF;
    }
    var name = plainName(path);
    if (!name || !this.folder.files.has(name)) {
      return ERRNO.NOENT;
    }
    this.folder.files.delete(name);
    return this.folder.store() ? ERRNO.SUCCESS : ERRNO.IO;
  };

  window.Course.wasi = {Folder: Folder, Run: Run, calls: calls, ERRNO: ERRNO, INTERRUPTED: INTERRUPTED};
})();
