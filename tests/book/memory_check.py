"""Memory as the step-through draws it (browser_test.py --part memory):
the frames, the free store with each block once, and an arrow from every
pointer and reference to what it points to (book/browser/stepthrough.js).

Over every step of every recorded session, at 375, 1280 and 1920 px: no two
blocks at one address, no two elements of one ID, and every pointer that
points somewhere (data-points-to) has its target in the panel and its arrow,
whose ends lie within 8 px of the pointer's value and of its target (its
cell, where it names one). Then the lessons' own points:

- duplicate03: after the copy, both objects' pointers point to one cell,
  with two arrows into its box;
- duplicate02: in the copy constructor, other refers to main's d1, an arrow
  across the frames;
- intarray01: in the destructor, after delete[] pn, pn is dangling, with no
  arrow.

A step's paint (the press of Forward to the panel and its arrows drawn) is
timed in the page; the figures are printed.
"""
import json
import statistics

from catalogue import catalogue
from tests.book.devtools import Tab, folder_url
from tests.book.live_check import fail

WIDTHS = (375, 1280, 1920)
NEAR = 8  # px between an arrow's end and its box

# Every step of every session of the page: what is wrong at each, and how
# long each step took to paint.
EVERY_STEP = r"""(async () => {
  const NEAR = %d;
  const problems = [];
  const paint = [];
  let steps = 0;
  const distance = (x, y, r) => Math.hypot(Math.max(r.left - x, 0, x - r.right),
                                           Math.max(r.top - y, 0, y - r.bottom));
  const boxOf = (element) => {
    if (element.tagName === 'DD' || element.tagName === 'LI') {
      const range = document.createRange();
      range.selectNodeContents(element);
      const box = range.getBoundingClientRect();
      if (box.width) return box;
    }
    return element.getBoundingClientRect();
  };
  const check = (panel, where) => {
    const addresses = Array.from(panel.querySelectorAll('[data-block]')).map(b => b.dataset.address);
    if (new Set(addresses).size !== addresses.length) problems.push(where + ': two blocks at one address ' + addresses);
    const ids = Array.from(panel.querySelectorAll('[data-target]')).map(e => e.dataset.target);
    const twice = ids.filter((id, i) => ids.indexOf(id) !== i);
    if (twice.length) problems.push(where + ': an ID twice: ' + twice[0]);
    const origin = panel.getBoundingClientRect();
    const paths = {};
    panel.querySelectorAll('svg .arrow').forEach(p => { paths[p.dataset.pointer] = p; });
    panel.querySelectorAll('[data-points-to]').forEach((from, i) => {
      const id = from.dataset.pointsTo;
      const target = panel.querySelector('[data-target="' + id + '"]');
      if (!target) {
        problems.push(where + ': ' + from.textContent + ' points to ' + id + ', not in the panel');
        return;
      }
      const cell = from.dataset.cell !== undefined ? target.querySelector('[data-cell="' + from.dataset.cell + '"]')
        : null;
      const path = paths[String(i)];
      if (!path) { problems.push(where + ': no arrow from ' + from.textContent); return; }
      const n = path.getAttribute('d').match(/-?[0-9.]+/g).map(Number);
      const toPage = (x, y) => [x + origin.left - panel.scrollLeft, y + origin.top - panel.scrollTop];
      const start = toPage(n[0], n[1]);
      const end = toPage(n[n.length - 2], n[n.length - 1]);
      if (distance(start[0], start[1], from.getBoundingClientRect()) > NEAR) {
        problems.push(where + ': the arrow of ' + from.textContent + ' starts away from it');
      }
      if (distance(end[0], end[1], boxOf(cell || target)) > NEAR) {
        problems.push(where + ': the arrow of ' + from.textContent + ' ends away from ' + id);
      }
    });
  };
  const sessions = Array.from(document.querySelectorAll('section.session'));
  for (let s = 0; s < sessions.length; s++) {
    const section = sessions[s];
    const start = section.querySelector('.step-start');
    if (!start) continue;
    if (!section.querySelector('.step-panel') || section.querySelector('.step-panel').hidden) start.click();
    const ready = () => section.querySelector('.step-panel') && !section.querySelector('.step-panel').hidden;
    for (let i = 0; i < 500 && !ready(); i++) await new Promise(r => setTimeout(r, 10));
    const panel = section.querySelector('.step-panel');
    const forward = section.querySelector('.step-forward');
    section.querySelector('.step-first').click();
    for (let n = 1; ; n++) {
      steps++;
      check(panel, 'session ' + (s + 1) + ', step ' + n);
      if (forward.disabled) break;
      const t0 = performance.now();
      forward.click();
      paint.push(performance.now() - t0);
    }
  }
  return {steps: steps, problems: problems.slice(0, 10), paint: paint};
})()"""

# The panel of a session at a step, as the checks of the lessons read it.
AT_STEP = r"""((number, step) => {
  const section = document.querySelectorAll('section.session')[number - 1];
  const panel = section.querySelector('.step-panel');
  // Each pointer, by the index its arrow names (its place among those that point somewhere), or -1.
  const pointing = Array.from(panel.querySelectorAll('[data-points-to]'));
  const pointers = Array.from(panel.querySelectorAll('.pointer')).map(p => {
    const dd = p.closest('dd');
    const frame = p.closest('.frame');
    return {name: dd && dd.previousElementSibling ? dd.previousElementSibling.textContent : null,
            to: p.dataset.pointsTo || null, dangling: p.hasAttribute('data-dangling'),
            frame: frame ? frame.querySelector('h4').textContent : null, arrow: pointing.indexOf(p)};
  });
  const arrows = Array.from(panel.querySelectorAll('svg .arrow')).map(a => Number(a.dataset.pointer));
  const targets = {};
  panel.querySelectorAll('[data-target]').forEach(e => {
    const frame = e.closest('.frame');
    targets[e.dataset.target] = frame ? frame.querySelector('h4').textContent : 'free store';
  });
  return {line: document.querySelectorAll('section.session')[number - 1].querySelector('.step-where').textContent,
          pointers: pointers, arrows: arrows, targets: targets};
})(%d, %d)"""


def open_at(tab, book, name, session, step):
    tab.load(folder_url(book) + "%s.html#run%d-step%d" % (name, session, step))
    tab.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
    return tab.evaluate(AT_STEP % (session, step))


def steps_of(book, name, session):
    """The lines of each step of a recorded session, from its page."""
    import re

    with open("%s/%s.html" % (book, name), encoding="utf-8") as handle:
        text = handle.read()
    found = re.search(r'id="steps%d">(.*?)</script>' % session, text, re.S)
    data = json.loads(found.group(1).replace("<\\/", "</"))
    return [step.get("line") for step in data["steps"]]


def check_lessons(tab, book):
    # duplicate03: p2 is made as a copy of p1 (line 26); at the next step both point to the cell.
    lines = steps_of(book, "duplicate03", 1)
    step = lines.index(27) + 1
    got = open_at(tab, book, "duplicate03", 1, step)
    members = [(p["arrow"], p) for p in got["pointers"] if p["name"] == "p" and p["frame"] == "main"]
    if len(members) != 2 or len({p["to"] for _, p in members}) != 1 or members[0][1]["to"] is None:
        fail("duplicate03 at step %d: the pointers p of p1 and p2 point to %s" % (step, members))
    elif sum(1 for i, _ in members if i in got["arrows"]) != 2:
        fail("duplicate03 at step %d: %s arrows into the one cell" % (step, got["arrows"]))

    # duplicate02: the copy constructor's first step; other refers to main's d1.
    lines = steps_of(book, "duplicate02", 1)
    step = lines.index(13) + 1
    got = open_at(tab, book, "duplicate02", 1, step)
    other = [(p["arrow"], p) for p in got["pointers"] if p["name"] == "other"]
    if not other or not (other[0][1]["to"] or "").endswith("-d1") or got["targets"].get(other[0][1]["to"]) != "main":
        fail("duplicate02 at step %d: other refers to %s" % (step, other))
    elif other[0][0] not in got["arrows"]:
        fail("duplicate02 at step %d: no arrow from other to d1" % step)

    # intarray01: the destructor, at the line after delete[] pn (line 44).
    lines = steps_of(book, "intarray01", 1)
    step = lines.index(44) + 1
    got = open_at(tab, book, "intarray01", 1, step)
    dangling = [(p["arrow"], p) for p in got["pointers"] if p["dangling"]]
    if not dangling or dangling[0][1]["name"] != "pn" or dangling[0][0] in got["arrows"]:
        fail("intarray01 at step %d, after delete[] pn: the dangling pointers %s" % (step, dangling))


def check(browser, book):
    tab = Tab(browser)
    paint = []
    steps = 0
    try:
        for width in WIDTHS:
            tab.call(
                "Emulation.setDeviceMetricsOverride", width=width, height=900, deviceScaleFactor=1, mobile=width < 500
            )
            for lesson in catalogue.load().lessons:
                tab.load(folder_url(book) + lesson.name + ".html")
                got = tab.evaluate(EVERY_STEP % NEAR)
                steps += got["steps"]
                paint += got["paint"]
                for problem in got["problems"]:
                    fail("%s at %d px, %s" % (lesson.name, width, problem))
        tab.call("Emulation.setDeviceMetricsOverride", width=1280, height=900, deviceScaleFactor=1, mobile=False)
        check_lessons(tab, book)
    finally:
        tab.close()
    paint.sort()
    print(
        "memory: %d steps at %s px; a step painted in %.1f ms at the median, %.1f ms at most"
        % (steps, ", ".join(map(str, WIDTHS)), statistics.median(paint), paint[-1])
    )
