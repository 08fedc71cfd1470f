"""Checks of the step-through of the course book's sessions
(book/browser/stepthrough.js), in the pass of tests/book/browser_test.py
over every page. Each check takes the tab (devtools.Tab) in which the pass
has loaded the page it is about, and returns its failures as a list of
messages. That no step shows before a button is pressed is checked on every
page as it loads (OFF_UNTIL_PRESSED).

The step-through is read the way a person reads it: the button of the
session whose text contains "Step", the range input, the arrow keys; the
frames are the elements of the panel whose first heading holds the
function's name, their variables a <dl> of <dt> names and <dd> values, an
object's members a <dl> in its <dd>."""
import json
import os


# The shown state of the step-through of a session: the step, the lit source
# lines, the console's lines and the frames, innermost first, each with its
# variables; an object's value is its members, an array's its elements.
STATE = """((number) => {
  const section = document.querySelectorAll('section.session')[number - 1];
  const range = section.querySelector('input[type=range]');
  const value = dd => {
    // A pointer into the free store: the block's cells, drawn there once.
    const pointing = dd.querySelector(':scope > .pointer[data-points-to*="-block-"]');
    const block = pointing && section.querySelector('[data-target="' + pointing.dataset.pointsTo + '"]');
    if (block) { return Array.from(block.querySelectorAll('[data-cell]')).map(li => li.textContent); }
    const dl = dd.querySelector(':scope > dl');
    const list = dd.querySelector(':scope > ol');
    if (dl) { return members(dl); }
    if (list) { return Array.from(list.children).map(li => li.textContent); }
    return dd.textContent;
  };
  const members = dl => {
    const out = {};
    Array.from(dl.children).forEach(e => {
      if (e.tagName === 'DT') { out[e.textContent] = value(e.nextElementSibling); }
    });
    return out;
  };
  const frames = Array.from(section.querySelectorAll('*')).filter(e =>
      e.querySelector(':scope > h3, :scope > h4, :scope > h5, :scope > h6') && e.querySelector(':scope > dl')
      && e !== section).map(e => ({
    name: e.querySelector(':scope > h3, :scope > h4, :scope > h5, :scope > h6').textContent,
    vars: members(e.querySelector(':scope > dl')),
    states: Object.fromEntries(Array.from(e.querySelectorAll('dt')).map(t =>
        [t.textContent, (t.getAttribute('data-state') || '') + (t.classList.contains('changed') ? ' changed' : '')])),
  }));
  return {
    step: range ? Number(range.value) : null,
    count: range ? Number(range.max) : null,
    lit: Array.from(document.querySelectorAll('.sl.step-now')).map(e => Number(e.dataset.n)),
    console: Array.from(section.querySelector('pre.console').children).map(l => l.textContent),
    frames: frames,
    hash: location.hash,
  };
})(%d)"""


def source_line(browser, text):
    """The number of the one source line on the page that holds text."""
    found = browser.evaluate(
        "Array.from(document.querySelectorAll('.sl')).filter(l => "
        "l.textContent.includes(%s)).map(l => Number(l.dataset.n))" % json.dumps(text)
    )
    if len(found) != 1:
        raise RuntimeError("%r is on source lines %s" % (text, found))
    return found[0]


def full_console(browser, number):
    return browser.evaluate(
        "Array.from(document.querySelectorAll('section.session')[%d]"
        ".querySelector('pre.console').children).map(l => l.textContent)" % (number - 1)
    )


def start(browser, number):
    """Presses the session's button whose text contains "Step"."""
    found = browser.evaluate(
        """(() => {
      const section = document.querySelectorAll('section.session')[%d];
      const button = Array.from(section.querySelectorAll('button')).find(b => b.textContent.includes('Step'));
      if (!button) { return false; }
      document.querySelectorAll('[data-check-start]').forEach(b => b.removeAttribute('data-check-start'));
      button.setAttribute('data-check-start', '');
      return true; })()"""
        % (number - 1)
    )
    if not found:
        raise RuntimeError('session %d has no button whose text contains "Step"' % number)
    browser.click("[data-check-start]")


def state(browser, number):
    return browser.evaluate(STATE % number)


def go(browser, number, step):
    """Sets the session's range input to step, as dragging it does."""
    browser.evaluate(
        """(() => { const r = document.querySelectorAll('section.session')[%d]
        .querySelector('input[type=range]'); r.value = '%d';
        r.dispatchEvent(new Event('input', {bubbles: true})); })()"""
        % (number - 1, step)
    )
    return state(browser, number)


def walk(browser, number):
    """Every step of the session, from the first, each as go() and state()
    show it, in one call to the page."""
    return browser.evaluate(
        """(() => {
      const state = (number) => %s;
      const range = document.querySelectorAll('section.session')[%d].querySelector('input[type=range]');
      const steps = [state(%d)];
      for (let step = 2; step <= steps[0].count; step++) {
        range.value = String(step);
        range.dispatchEvent(new Event('input', {bubbles: true}));
        steps.push(state(%d));
      }
      return steps; })()"""
        % (STATE.replace("%d", "number"), number - 1, number, number)
    )


def key(browser, name, code):
    for kind in ("keyDown", "keyUp"):
        extra = {"text": "\r"} if name == "Enter" and kind == "keyDown" else {}
        browser.page(
            "Input.dispatchKeyEvent",
            type=kind,
            key=name,
            code=name,
            windowsVirtualKeyCode=code,
            nativeVirtualKeyCode=code,
            **extra
        )


def open_at(browser, url):
    """Loads a page afresh, also when only its fragment differs from the one shown."""
    browser.load("about:blank")
    browser.load(url)


def frame(shown, name):
    for f in shown["frames"]:
        if f["name"] == name:
            return f
    return None


def names(shown):
    return [f["name"] for f in shown["frames"]]


def ends_whole(browser, number, whole, lesson):
    """The last step shows the session's whole transcript."""
    browser.evaluate(
        "document.querySelectorAll('section.session')[%d].querySelector('.step-last').click()" % (number - 1)
    )
    last = state(browser, number)
    if last["step"] != last["count"] or last["console"] != whole:
        return [
            "%s run %d: the last step (%s of %s) shows\n  %s\nnot the whole transcript\n  %s"
            % (lesson, number, last["step"], last["count"], "\n  ".join(last["console"]), "\n  ".join(whole))
        ]
    return []


# ---------------------------------------------------------------- checks

# On a page just loaded: what shows of the step-through before any button.
OFF_UNTIL_PRESSED = """({lit: document.querySelectorAll('.sl.step-now').length,
    panels: Array.from(document.querySelectorAll('.step-panel, .step-controls')).filter(e => e.offsetParent).length,
    sessions: document.querySelectorAll('section.session').length,
    buttons: Array.from(document.querySelectorAll('section.session')).filter(s =>
        Array.from(s.querySelectorAll('button')).some(b => b.textContent.includes('Step'))).length})"""


def off_until_pressed(page, shown):
    """A page shows its whole transcripts and no step until the button:
    shown is OFF_UNTIL_PRESSED on the page just loaded."""
    out = []
    if shown["lit"] or shown["panels"]:
        out.append("%s: a step is shown before any button is pressed" % page)
    if shown["buttons"] != shown["sessions"]:
        out.append("%s: %d of %d sessions have a Step button" % (page, shown["buttons"], shown["sessions"]))
    return out


def check_derive01(browser):
    """The destructors' steps in their order, each frame named; a chosen step
    inside the base destructor: its line, its frames, the object's members."""
    out = []
    whole = full_console(browser, 1)
    start(browser, 1)
    steps = walk(browser, 1)
    innermost = [s["frames"][0]["name"] if s["frames"] else None for s in steps]
    order = []
    for name in innermost:
        if name and "::" in name and (not order or order[-1] != name):
            order.append(name)
    expected = [
        "MyDerived::MyDerived",
        "MyBase::MyBase",
        "MyDerived::MyDerived",
        "MyDerived::show_myderived",
        "MyBase::show_data",
        "MyDerived::~MyDerived",
        "MyBase::~MyBase",
    ]
    if order != expected:
        out.append("derive01: the functions stepped through, in order, are %s, not %s" % (order, expected))
    line = source_line(browser, '"MyBaseクラスのデストラクタが呼ばれました!"')
    at = [s for s in steps if s["lit"] == [line]]
    if not at:
        return out + ["derive01: no step lights line %d, the base destructor's output" % line]
    shown = at[0]
    if names(shown) != ["MyBase::~MyBase", "MyDerived::~MyDerived", "main"]:
        out.append("derive01: in the base destructor the frames are %s" % names(shown))
    this = (frame(shown, "MyBase::~MyBase") or {"vars": {}})["vars"].get("this")
    if not isinstance(this, dict) or {k: this.get(k) for k in "abc"} != {"a": "10", "b": "200", "c": "300"}:
        out.append("derive01: in the base destructor this shows %r" % this)
    if "destroyed" not in (frame(shown, "MyBase::~MyBase") or {"states": {}})["states"].get("this", ""):
        out.append("derive01: the object is not marked as being destroyed in its destructor")
    if shown["console"] != whole[:11] or not whole[10].startswith("派生クラスのデストラクタ"):
        out.append("derive01: in the base destructor the console shows %s" % shown["console"])
    # The object is marked when it has just been made; a member when it changes.
    made = [
        s
        for s, before in zip(steps[1:], innermost)
        if before == "MyDerived::MyDerived" and s["frames"] and s["frames"][0]["name"] == "main"
    ]
    if not made or "just made" not in made[0]["frames"][0]["states"].get("obj", ""):
        out.append("derive01: obj is not marked as just made at the step after its constructor")
    set_b = [
        s
        for s in steps
        if frame(s, "MyDerived::MyDerived")
        and s["frames"][0]["name"] == "MyDerived::MyDerived"
        and frame(s, "MyDerived::MyDerived")["vars"]["this"]["MyBase"]["b"] == "200"
    ]
    if not set_b or "changed" not in json.dumps(set_b[0]["frames"][0]["states"]):
        out.append("derive01: b set to 200 is not marked as changed")
    return out + ends_whole(browser, 1, whole, "derive01")


def check_duplicate02(browser):
    """Inside the copy constructor, the copy's y is 0 and the source's 100."""
    out = []
    start(browser, 1)
    line = source_line(browser, "MyData(const MyData& other)")
    inside = [s for s in walk(browser, 1) if s["lit"] == [line] and frame(s, "MyData::MyData")]
    done = [s for s in inside if frame(s, "MyData::MyData")["vars"]["this"].get("x") == "10"]
    if not done:
        return ["duplicate02: no step in the copy constructor (line %d) shows the copy's x as 10" % line]
    shown = frame(done[-1], "MyData::MyData")["vars"]
    if shown["this"].get("y") != "0" or shown.get("other", {}).get("y") != "100":
        out.append(
            "duplicate02: in the copy constructor the copy is %s and its source %s"
            % (shown["this"], shown.get("other"))
        )
    if names(done[-1]) != ["MyData::MyData", "main"] or "d2" in done[-1]["frames"][1]["vars"]:
        out.append("duplicate02: in the copy constructor the frames are %s" % done[-1]["frames"])
    return out


def check_intarray01(browser):
    """The array's values once input_array has set them."""
    start(browser, 1)
    line = source_line(browser, "a.show_array();")
    at = [s for s in walk(browser, 1) if s["lit"] == [line]]
    if not at:
        return ["intarray01: no step lights a.show_array() (line %d)" % line]
    a = frame(at[0], "main")["vars"].get("a", {})
    if a.get("pn") != ["10", "20", "30", "40", "50"] or a.get("num") != "5":
        return ["intarray01: at a.show_array() a shows %s" % a]
    return []


def check_budget02(browser):
    """The balance member before and after an income."""
    out = []
    start(browser, 1)
    prompt = source_line(browser, 'std::cout << "1:収入 2:支出 3:残金表示 0:終了 --- ";')
    balances = []
    steps = walk(browser, 1)
    for s in steps:
        main = frame(s, "main")
        if s["lit"] == [prompt] and main and "mb" in main["vars"]:
            balances.append((s["console"][-1] if s["console"] else "", main["vars"]["mb"].get("balance")))
    # the prompts of the first run: before anything, after the income of 1500, after the expense of 400
    if [b for _, b in balances[:3]] != ["0", "1500", "1100"]:
        out.append("budget02: at the menu prompts mb.balance is %s" % balances[:3])
    if balances[1:2] and balances[1][0] != "収入金額 --- 1500":
        out.append("budget02: the prompt after the income follows %r" % balances[1][0])
    inside = [s for s in steps if s["frames"] and s["frames"][0]["name"] == "keep_accounts"]
    if not inside or "refers to mb.balance in main" not in inside[0]["frames"][0]["vars"].get("balance", ""):
        out.append("budget02: keep_accounts' balance is not shown as mb.balance of main")
    return out


def check_area01(browser):
    """At the refusal, the variable that >> failed to fill."""
    out = []
    number = 4  # Refused: a length that is no number.
    whole = full_console(browser, number)
    start(browser, number)
    line = source_line(browser, "std::cerr << message << std::endl;")
    at = [s for s in walk(browser, number) if s["lit"] == [line]]
    if not at:
        return ["area01: no step of run %d lights the refusal (line %d)" % (number, line)]
    shown = at[0]
    if names(shown) != ["refuse", "read_dimension", "main"]:
        out.append("area01: at the refusal the frames are %s" % names(shown))
    if (frame(shown, "read_dimension") or {"vars": {}})["vars"].get("value") != "0.0":
        out.append(
            "area01: at the refusal read_dimension's value is %r"
            % (frame(shown, "read_dimension") or {"vars": {}})["vars"].get("value")
        )
    if "数値として読み取れない入力です" not in (frame(shown, "refuse") or {"vars": {}})["vars"].get("message", ""):
        out.append("area01: the refusal's message is not shown as its text")
    if shown["console"] != ["1:円 2:長方形 3: 台形 ---> 1", "半径 = abc"]:
        out.append("area01: at the refusal the console shows %s" % shown["console"])
    if "radius" in frame(shown, "main")["vars"]:
        out.append("area01: radius is shown before its definition has run")
    return out + ends_whole(browser, number, whole, "area01")


def check_controls(browser, url):
    """Keys, the range input, the URL's fragment; a phone's width: on
    derive01's page, at url, loaded in the tab; a shared fragment loads it
    again."""
    out = []
    # Not stepping, as when the page has just opened.
    browser.evaluate(
        """(() => { const b = document.querySelector('section.session .step-start');
        if (b.getAttribute('aria-expanded') === 'true') { b.click(); } b.focus(); })()"""
    )
    key(browser, "Enter", 13)
    shown = state(browser, 1)
    if shown["step"] != 1 or not shown["lit"]:
        return ["derive01: Enter on the Step button does not start at step 1 (%s)" % shown["step"]]
    key(browser, "ArrowRight", 39)
    key(browser, "ArrowRight", 39)
    key(browser, "ArrowLeft", 37)
    shown = state(browser, 1)
    if shown["step"] != 2 or shown["hash"] != "#run1-step2":
        out.append("derive01: → → ← from step 1 shows step %s, fragment %r" % (shown["step"], shown["hash"]))
    browser.evaluate("document.querySelector('section.session input[type=range]').focus()")
    key(browser, "ArrowRight", 39)
    if state(browser, 1)["step"] != 3:
        out.append("derive01: → on the range input does not step forward")
    # A shared fragment opens the step it names, as stepping there shows it,
    # also on a phone.
    there = go(browser, 1, 15)
    browser.page("Emulation.setDeviceMetricsOverride", width=375, height=812, deviceScaleFactor=1, mobile=True)
    try:
        open_at(browser, url + "#run1-step15")
        shown = state(browser, 1)
        if shown != there or not there["frames"]:
            out.append(
                "derive01: #run1-step15 opens\n  %s\nnot the step shown by stepping there\n  %s" % (shown, there)
            )
        # (a phone's browser widens its viewport to a page too wide for it)
        wide = browser.evaluate("document.documentElement.scrollWidth")
        if wide > 375:
            out.append("derive01: stepping, the page is %s px wide, more than a phone's 375 px" % wide)
        # The lines around the step are beside the frames.
        context = browser.evaluate(
            "Array.from(document.querySelectorAll('section.session .step-context span'))"
            ".map(s => [Number(s.dataset.n), s.classList.contains('now')])"
        )
        lit = shown["lit"][0] if shown["lit"] else None
        if lit is None or [n for n, now in context if now] != [lit] or len(context) < 3:
            out.append("derive01: at step 15 (line %s) the panel shows the lines %s" % (lit, context))
    finally:
        browser.page("Emulation.clearDeviceMetricsOverride")
    return out


def screenshots(browser, folder, name, step, sizes):
    """The step of run 1 of the page loaded in the tab, at each of sizes
    (width, height, mobile, name), beside the book's other screenshots."""
    os.makedirs(folder, exist_ok=True)
    if not browser.evaluate("document.querySelector('section.session .step-controls') !== null"):
        start(browser, 1)
    go(browser, 1, step)
    made = []
    for width, height, mobile, size in sizes:
        browser.page(
            "Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=mobile
        )
        browser.evaluate("document.querySelector('section.session .step-controls').scrollIntoView({block: 'start'})")
        path = os.path.join(folder, "steps-%s-%s.png" % (name, size))
        browser.screenshot(path, width, height, mobile)
        made.append(path)
    for path in made:
        print("screenshot: " + path)
    return []


def guarded(check):
    """The check, with a page that is not as expected (a frame or a line
    missing) reported as its failure."""

    def run(*args):
        try:
            return check(*args)
        except (KeyError, IndexError, TypeError, ValueError, AttributeError, RuntimeError) as error:
            return ["%s: the page is not as expected: %s: %s" % (check.__name__, type(error).__name__, error)]

    run.__name__ = check.__name__
    return run
