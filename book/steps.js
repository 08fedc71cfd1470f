// The step-through of each recorded session, statement by statement. Off
// until its button is pressed; then the session's transcript shows only
// what was on the console at the step, the statement about to run is lit in
// the source, and a panel shows the lesson's frames, innermost first, with
// their variables. The steps come from the page (script.steps, JSON written
// by steps.py); the step shown is kept in the URL's fragment, #run1-step5.
(function () {
  "use strict";
  var sessions = [];
  var active = null;
  var wide = window.matchMedia ? window.matchMedia("(min-width: 62rem)") : {matches: true};

  var STATES = {
    "new": "just made", "building": "being made", "dying": "being destroyed",
    "gone": "destroyed", "taken": "just taken with new", "released": "given back with delete"
  };

  function make(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) { element.className = cls; }
    if (text !== undefined) { element.textContent = text; }
    return element;
  }

  function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

  // ------------------------------------------------------------ values

  // Fills container (a dd or an li) with a value; marks what changed since
  // prev, the value at the step before (undefined: nothing to compare).
  function fill(container, node, prev) {
    var changed = prev !== undefined && !same(node, prev);
    if (typeof node === "string") {
      container.appendChild(document.createTextNode(node));
      if (changed) { container.classList.add("changed"); }
      return;
    }
    if (node.p !== undefined) {
      pointer(container, node, prev);
      return;
    }
    if (node.s !== undefined) {
      container.appendChild(make("span", "text", "\u201c" + node.s + "\u201d"));
      if (changed) { container.classList.add("changed"); }
      return;
    }
    if (node.t !== undefined) {
      container.appendChild(make("span", "type", node.t));
    }
    if (node.o) {
      container.appendChild(members(node.o, prev && prev.o));
    } else if (node.a) {
      container.appendChild(elements(node.a, prev && prev.a, node.n));
    }
  }

  function pointer(container, node, prev) {
    var moved = prev !== undefined && (prev.p !== node.p || prev.to !== node.to);
    var head = make("span", "pointer");
    if (node.r) {
      head.appendChild(make("span", "to", "refers to " + (node.to || "an object at " + node.p)));
    } else {
      head.appendChild(make("span", "addr", node.p));
      if (node.to) { head.appendChild(make("span", "to", "\u2192 " + node.to)); }
      if (node.h) { head.appendChild(make("span", "to", "\u2192 " + node.h)); }
    }
    if (moved) { head.classList.add("changed"); }
    container.appendChild(head);
    if (node.v === undefined) { return; }
    var before = moved || !prev ? undefined : prev.v;
    if (typeof node.v === "string") {
      var value = make("span", "target");
      fill(value, node.v, before);
      container.appendChild(value);
    } else {
      fill(container, node.v, before);
      if (node.i !== undefined) {
        var list = container.querySelector("ol.arr");
        if (list && list.children[node.i]) { list.children[node.i].classList.add("pointed"); }
      }
    }
  }

  function state(term, flag) {
    if (flag && STATES[flag]) {
      term.setAttribute("data-state", STATES[flag]);
      term.classList.add("state-" + flag);
    }
  }

  function flagOf(node, flag) {
    if (flag) { return flag; }
    if (node && typeof node === "object" && node.p !== undefined) {
      if (node.gone) { return "released"; }
      if (node["new"]) { return "taken"; }
      return node.st;
    }
    return null;
  }

  // A name and its value, a <dt> and a <dd>, in dl; the name marked when
  // the value changed, and by its flag (or its pointer's) as made or gone.
  function entry(dl, name, node, flag, prev, cls) {
    var term = make("dt", cls, name);
    state(term, flagOf(node, flag));
    var value = make("dd");
    fill(value, node, prev);
    if (value.classList.contains("changed")) { term.classList.add("changed"); }
    dl.appendChild(term);
    dl.appendChild(value);
  }

  function members(list, prev) {
    var dl = make("dl", "obj");
    var before = {};
    (prev || []).forEach(function (m) { before[m[0]] = m[1]; });
    list.forEach(function (member) {
      entry(dl, member[0], member[1], null, prev ? before[member[0]] : undefined,
            member[2] === "base" ? "base" : "");
    });
    return dl;
  }

  function elements(list, prev, total) {
    var ol = make("ol", "arr");
    ol.setAttribute("start", "0");
    list.forEach(function (element, i) {
      var item = make("li");
      item.setAttribute("data-i", String(i));
      fill(item, element, prev ? prev[i] : undefined);
      ol.appendChild(item);
    });
    if (total && total > list.length) {
      ol.appendChild(make("li", "more", "\u2026 " + (total - list.length) + " more"));
    }
    return ol;
  }

  // ------------------------------------------------------------ one session

  function Session(section, data, number) {
    this.section = section;
    this.data = data;
    this.number = number;
    this.count = data.s.length;
    this.console = section.querySelector("pre.console");
    this.title = (section.querySelector("h3") || {}).textContent || "Run";
    this.at = 0;
    var self = this;
    this.button = make("button", "step-start", "Step through");
    this.button.type = "button";
    this.button.setAttribute("aria-expanded", "false");
    this.button.addEventListener("click", function () {
      if (active === self) {
        self.stop();
      } else {
        self.start(0);
        self.buttons.forward.focus();
      }
    });
    var caption = section.querySelector(".caption") || section.querySelector("h3");
    caption.parentNode.insertBefore(this.button, caption.nextSibling);
  }

  Session.prototype.build = function () {
    var self = this;
    var controls = make("div", "step-controls");
    controls.setAttribute("role", "group");
    controls.setAttribute("aria-label", "Steps of " + this.title);
    var buttons = {};
    [["first", "First", "\u00ab"], ["back", "Back", "\u2039"], ["forward", "Forward", "\u203a"],
     ["last", "Last", "\u00bb"]].forEach(function (b) {
      var button = make("button", "step-" + b[0]);
      button.type = "button";
      var glyph = make("span", "glyph", b[2]);
      glyph.setAttribute("aria-hidden", "true");
      if (b[0] === "forward" || b[0] === "last") {
        button.appendChild(document.createTextNode(b[1] + " "));
        button.appendChild(glyph);
      } else {
        button.appendChild(glyph);
        button.appendChild(document.createTextNode(" " + b[1]));
      }
      button.addEventListener("click", function () { self.go(b[0]); });
      buttons[b[0]] = button;
      controls.appendChild(button);
    });
    var range = make("input", "step-range");
    range.type = "range";
    range.min = "1";
    range.max = String(this.count);
    range.value = "1";
    range.setAttribute("aria-label", "Step");
    range.addEventListener("input", function () { self.show(Number(range.value) - 1); });
    controls.appendChild(range);
    var where = make("output", "step-where");
    where.setAttribute("aria-live", "polite");
    controls.appendChild(where);
    var panel = make("div", "step-panel");
    var now = make("p", "step-line");
    var frames = make("div", "frames");
    frames.setAttribute("aria-label", "Frames, innermost first");
    panel.appendChild(now);
    panel.appendChild(frames);
    if (this.data.cut) {
      panel.appendChild(make("p", "note", "The steps stop after the first " + this.data.cut +
                             "; the run goes on in its transcript, and the last step is its end."));
    }
    this.console.parentNode.insertBefore(controls, this.console);
    this.console.parentNode.insertBefore(panel, this.console.nextSibling);
    // ← and → step while the focus is anywhere in the session being stepped.
    this.section.addEventListener("keydown", function (event) {
      if (active === self) { self.key(event); }
    });
    this.buttons = buttons;
    this.range = range;
    this.where = where;
    this.now = now;
    this.frames = frames;
    this.controls = controls;
    this.panel = panel;
    this.lines = Array.prototype.slice.call(this.console.children);
    this.saved = new Map();
  };

  Session.prototype.key = function (event) {
    if (event.target === this.range || event.altKey || event.ctrlKey || event.metaKey) {
      return;  // the range steps by itself
    }
    var moves = {ArrowLeft: "back", ArrowRight: "forward", Home: "first", End: "last"};
    if (moves[event.key]) {
      event.preventDefault();
      this.go(moves[event.key]);
    }
  };

  Session.prototype.go = function (where) {
    var to = {first: 0, back: this.at - 1, forward: this.at + 1, last: this.count - 1}[where];
    this.show(Math.max(0, Math.min(this.count - 1, to)));
  };

  Session.prototype.start = function (at) {
    if (active && active !== this) { active.stop(); }
    if (!this.controls) { this.build(); }
    active = this;
    this.section.classList.add("stepping");
    this.controls.hidden = false;
    this.panel.hidden = false;
    this.button.textContent = "Stop stepping";
    this.button.setAttribute("aria-expanded", "true");
    this.show(at);
  };

  Session.prototype.stop = function () {
    var self = this;
    active = null;
    this.section.classList.remove("stepping");
    this.controls.hidden = true;
    this.panel.hidden = true;
    this.button.textContent = "Step through";
    this.button.setAttribute("aria-expanded", "false");
    this.saved.forEach(function (content, line) { line.innerHTML = content; });
    this.saved.clear();
    this.lines.forEach(function (line) { self.console.appendChild(line); });
    light(null);
    fragment("");
  };

  // The transcript as it stood: whole lines, then the start of the next.
  Session.prototype.transcript = function (ended, part) {
    var self = this;
    while (this.console.firstChild) { this.console.removeChild(this.console.firstChild); }
    this.lines.forEach(function (line, i) {
      if (self.saved.has(line)) {
        line.innerHTML = self.saved.get(line);
        self.saved.delete(line);
      }
      if (i < ended) {
        self.console.appendChild(line);
      } else if (i === ended && part > 0) {
        self.saved.set(line, line.innerHTML);
        cut(line, part);
        self.console.appendChild(line);
      }
    });
  };

  Session.prototype.show = function (at) {
    this.at = at;
    var step = this.data.s[at];
    var line = step[0];
    this.transcript(step[1], step[2]);
    var source = line ? document.getElementById("L" + line) : null;
    light(source);
    this.range.value = String(at + 1);
    this.where.textContent = "Step " + (at + 1) + " of " + this.count +
      (line ? ", line " + line : ", the end");
    this.buttons.first.disabled = this.buttons.back.disabled = at === 0;
    this.buttons.last.disabled = this.buttons.forward.disabled = at === this.count - 1;
    this.now.textContent = "";
    if (source) {
      this.now.appendChild(document.createTextNode("Line " + line + " "));
      this.now.appendChild(make("code", "", source.textContent.trim()));
    } else {
      this.now.textContent = this.data.end === undefined ? "The run has ended."
        : "The program has ended with exit status " + this.data.end + ".";
    }
    this.panelFor(at);
    fragment("run" + this.number + "-step" + (at + 1));
  };

  Session.prototype.panelFor = function (at) {
    var data = this.data;
    var frames = this.frames;
    while (frames.firstChild) { frames.removeChild(frames.firstChild); }
    var before = {};
    if (at > 0) {
      data.s[at - 1][3].forEach(function (f) {
        var frame = data.f[f];
        var vars = {};
        frame[3].forEach(function (v) { vars[data.v[v][0]] = data.v[v][1]; });
        before[frame[2]] = vars;
      });
    }
    data.s[at][3].forEach(function (f) {
      var frame = data.f[f];
      var box = make("section", "frame");
      box.appendChild(make("h4", "", frame[0]));
      box.appendChild(make("p", "frame-at", "line " + frame[1] + (frame[4] ? ", " + frame[4] : "")));
      var dl = make("dl", "vars");
      var prev = before[frame[2]];
      frame[3].forEach(function (v) {
        var variable = data.v[v];
        entry(dl, variable[0], variable[1], variable[2], prev ? prev[variable[0]] : undefined, "");
      });
      if (!frame[3].length) { box.appendChild(make("p", "frame-empty", "No variables yet.")); }
      box.appendChild(dl);
      frames.appendChild(box);
    });
  };

  // Keeps the first count characters of a printed line.
  function cut(line, count) {
    var walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    var texts = [];
    while (walker.nextNode()) { texts.push(walker.currentNode); }
    texts.forEach(function (text) {
      if (count >= text.data.length) {
        count -= text.data.length;
      } else {
        text.data = text.data.slice(0, count);
        count = 0;
      }
    });
    Array.prototype.slice.call(line.querySelectorAll("*")).forEach(function (element) {
      if (!element.textContent) { element.parentNode.removeChild(element); }
    });
  }

  var lit = null;
  function light(source) {
    if (lit) {
      lit.classList.remove("step-now");
      lit.removeAttribute("aria-current");
    }
    lit = source;
    if (!source) { return; }
    source.classList.add("step-now");
    source.setAttribute("aria-current", "step");
    // Beside the transcripts the source is in view as the page scrolls; on a
    // narrow screen the panel names the line, and the page stays put.
    if (wide.matches && source.scrollIntoView) { source.scrollIntoView({block: "nearest"}); }
  }

  function fragment(text) {
    var url = location.href.replace(/#.*$/, "") + (text ? "#" + text : "");
    try {
      history.replaceState(null, "", url);
    } catch (error) {
      if (text) { location.replace("#" + text); }
    }
  }

  function follow() {
    var match = /^#run(\d+)-step(\d+)$/.exec(location.hash);
    if (!match) { return false; }
    var session = sessions[Number(match[1]) - 1];
    if (!session) { return false; }
    var at = Math.max(1, Math.min(session.count, Number(match[2]))) - 1;
    if (active === session) { session.show(at); } else { session.start(at); }
    return true;
  }

  document.querySelectorAll("section.session").forEach(function (section, i) {
    var script = section.querySelector("script.steps");
    if (!script) { return; }
    var data = JSON.parse(script.textContent);
    if (data.s && data.s.length) { sessions[i] = new Session(section, data, i + 1); }
  });
  if (follow() && active) { active.section.scrollIntoView({block: "start"}); }
  window.addEventListener("hashchange", follow);
})();
