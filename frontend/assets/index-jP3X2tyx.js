// The sample front end: one page that runs a self-test of the native
// commands through the page-side call interface and shows the results.
// The results also go to the console as one line "VELQUIN-SELFTEST <json>".
// The file's name carries its content tag: after an edit, run
// tools/retag_frontend.sh (the asset tests check the tags).
const ipc = window.__VELQUIN_IPC__;

class Skip extends Error {}

const NOT_BUILT = /^Command \S+ not found$/;

async function call(cmd, payload, options) {
  try {
    return await ipc.invoke(cmd, payload, options);
  } catch (e) {
    if (typeof e === "string" && NOT_BUILT.test(e)) throw new Skip(e);
    throw e;
  }
}

async function refused(cmd, payload, want) {
  try {
    await ipc.invoke(cmd, payload);
  } catch (e) {
    if (typeof e === "string" && NOT_BUILT.test(e) && !NOT_BUILT.test(want)) throw new Skip(e);
    if (e !== want) throw new Error(`error ${JSON.stringify(e)}, wanted ${JSON.stringify(want)}`);
    return e;
  }
  throw new Error(`${cmd} was not refused`);
}

function same(got, want, what) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  if (g !== w) throw new Error(`${what}: ${g} != ${w}`);
}

function bytesOf(list) {
  return Array.from(list);
}

const b64 = (s) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));

const tests = [
  ["csp: inline script refused", async () => {
    const violated = new Promise((resolve) => {
      document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective),
                                { once: true });
      setTimeout(() => resolve("no report"), 3000);
    });
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.head.appendChild(s);
    const directive = await violated;
    if (window.__inlineRan) throw new Error("the inline script ran");
    if (!directive.startsWith("script-src")) throw new Error(`violation: ${directive}`);
    return directive;
  }],
  ["bridge: json reply (update_enabled)", async () => {
    const on = await call("update_enabled", {});
    if (typeof on !== "boolean") throw new Error(`not a boolean: ${on}`);
    return String(on);
  }],
  ["acl: unknown name refused", async () =>
    refused("no_such_command", {}, "Command no_such_command not allowed by ACL")],
  ["acl: near-miss names refused", async () => {
    await refused("PSC", {}, "Command PSC not allowed by ACL");
    await refused("psc ", {}, "Command psc  not allowed by ACL");
    return "PSC, 'psc '";
  }],
  ["acl: plugin grants", async () => {
    same(await ipc.invoke("plugin:window|is_visible", {}), true, "is_visible");
    await refused("plugin:window|close", {}, "Command plugin:window|close not allowed by ACL");
    await refused("plugin:updater|check", {}, "Command plugin:updater|check not allowed by ACL");
    return "window ok, close and updater refused";
  }],
  ["bridge: plugin lookup", async () => {
    // Granted, so it reaches the plugin table: answered by the plugin once
    // it is registered, by the framework's own text before.
    try {
      return `autostart: ${await ipc.invoke("plugin:autostart|is_enabled", {})}`;
    } catch (e) {
      if (e === "plugin autostart not found") return e;
      throw new Error(JSON.stringify(e));
    }
  }],
  ["router: argument errors", async () => {
    await refused("fs_read", [], "invalid args `path` for command `fs_read`: command fs_read missing required key path");
    await refused("kv_get", new Uint8Array([1, 2]),
                  "invalid args `name` for command `kv_get`: command kv_get expected a value for key name but the IPC call used a bytes payload");
    return "fs_read [], kv_get raw";
  }],
  ["psc: formatVersion", async () => {
    same(await call("psc", { name: "formatVersion", args: [] }), 1, "formatVersion");
    return "1";
  }],
  ["kv: set, get, names, delete", async () => {
    same(await call("kv_set", { name: "selftest.a", value: "가나다 ✓" }), null, "kv_set");
    same(await call("kv_get", { name: "selftest.a" }), "가나다 ✓", "kv_get");
    const names = await call("kv_names", { prefix: "selftest." });
    if (!names.includes("selftest.a")) throw new Error(`kv_names: ${JSON.stringify(names)}`);
    same(await call("kv_delete", { name: "selftest.a" }), null, "kv_delete");
    same(await call("kv_get", { name: "selftest.a" }), null, "kv_get after delete");
    return "ok";
  }],
  ["fs: json commands", async () => {
    const text = "안녕, velquin";
    same(await call("fs_write", { path: "doc:selftest/a.txt", b64: b64(text), append: false }),
         null, "fs_write");
    same(await call("fs_read", { path: "doc:selftest/a.txt" }), b64(text), "fs_read");
    const info = await call("fs_info", { path: "doc:selftest/a.txt" });
    same([info.exists, info.size], [true, new TextEncoder().encode(text).length], "fs_info");
    const list = await call("fs_list", { root: "doc" });
    if (!list.some((e) => e.path.endsWith("selftest/a.txt"))) throw new Error("fs_list misses the file");
    return `${info.size} bytes`;
  }],
  ["fs: raw bodies", async () => {
    const body = new Uint8Array(1024);
    for (let i = 0; i < body.length; i++) body[i] = i & 255;
    const size = await call("fs_append_raw", body, { headers: { "x-path": "doc:selftest/raw.bin" } });
    same(size, 1024, "fs_append_raw size");
    same(await call("fs_write_at_raw", new Uint8Array([9, 9]),
                    { headers: { "x-path": "doc:selftest/raw.bin", "x-offset": "1" } }),
         null, "fs_write_at_raw");
    const got = await call("fs_read_raw", { path: "doc:selftest/raw.bin", offset: 0, len: 4 });
    if (!(got instanceof Uint8Array)) throw new Error("fs_read_raw did not answer bytes");
    same(bytesOf(got), [0, 9, 9, 3], "fs_read_raw");
    same(await call("fs_delete", { path: "doc:selftest" }), null, "fs_delete");
    return "1024 bytes appended, 2 written, 4 read";
  }],
  ["events: listen and emit", async () => {
    let unlisten;
    const got = new Promise((resolve, reject) => {
      setTimeout(() => reject(new Error("no event")), 3000);
      ipc.listen("selftest-ping", (e) => resolve(e.payload)).then((u) => { unlisten = u; });
    });
    await new Promise((r) => setTimeout(r, 50));
    await ipc.emit("selftest-ping", { n: 7 });
    same(await got, { n: 7 }, "payload");
    if (unlisten) await unlisten();
    return "round trip";
  }],
  ["tray: rooms and badge", async () => {
    same(await call("tray_rooms", { rooms: TRAY_ROOMS, unread: 42 }), null, "tray_rooms");
    await refused("tray_rooms", { rooms: [["only-an-id"]] },
                  "invalid args `rooms` for command `tray_rooms`: invalid length 1, expected struct TrayRoom with 2 elements");
    return `${TRAY_ROOMS.length} rooms, 42 unread`;
  }],
  ["notification: permission", async () => {
    same(await call("notify_permission", { ask: false }), "granted", "notify_permission");
    same(await Notification.requestPermission(), "granted", "requestPermission");
    same(Notification.permission, "granted", "Notification.permission");
    return "granted";
  }],
  ["autostart: enable and disable", async () => {
    await ipc.invoke("plugin:autostart|enable", {});
    same(await ipc.invoke("plugin:autostart|is_enabled", {}), true, "after enable");
    await ipc.invoke("plugin:autostart|disable", {});
    same(await ipc.invoke("plugin:autostart|is_enabled", {}), false, "after disable");
    return "on, off";
  }],
];

// The tray's rooms, set by the self-test. Choosing one sends the page the
// event "tray-room"; the "selftest:" rooms each start a desktop check. What
// happens goes to the console as lines "VELQUIN-TRAY <what> <detail>".
const TRAY_ROOMS = [
  { id: "selftest:notify", label: "알림 시험" },
  { id: "selftest:autostart-on", label: "자동 시작 켜기", extra: 1 },
  { id: "selftest:autostart-off", label: "자동 시작 끄기" },
  ["selftest:clear", "방 목록 비우기"],
  { id: "selftest:labels", label: "이름 시험" },
  { id: "room-5", label: "다섯째 방" },
  { id: "room-6", label: "여섯째 방" },
  { id: "room-7", label: "일곱째 방" },
];

const trayChecks = {
  "selftest:notify": async () => {
    const n = new Notification("Velquin", { body: "시험 알림 <b>&</b>", requireInteraction: true });
    n.onshow = () => console.log("VELQUIN-TRAY notification shown");
    n.onclick = () => console.log("VELQUIN-TRAY notification clicked");
  },
  "selftest:autostart-on": () => ipc.invoke("plugin:autostart|enable", {}),
  "selftest:autostart-off": () => ipc.invoke("plugin:autostart|disable", {}),
  "selftest:clear": () => ipc.invoke("tray_rooms", { rooms: [], unread: 0 }),
  // Rooms no menu needs: a NUL in an id and in a label, a long label, one
  // of 65 MiB (more than a D-Bus array may hold, and the menu's layout
  // travels in one), a room dropped for its empty label and one beyond
  // the five shown.
  "selftest:labels": () => ipc.invoke("tray_rooms", {
    rooms: [
      ["selftest:clear", "방 목록 비우기"],
      { id: "nul\u0000id", label: "T\u0000hidden" },
      { id: "long", label: "가".repeat(1000) },
      { id: "huge", label: "x".repeat(65 << 20) },
      { id: "dropped", label: "" },
      { id: "room-5", label: "다섯째 방" },
      { id: "room-6", label: "여섯째 방" },
    ],
  }),
};

function listenToTray() {
  ipc.listen("tray-room", async (e) => {
    console.log(`VELQUIN-TRAY room ${JSON.stringify(e.payload)}`);
    const check = trayChecks[e.payload];
    if (!check) return;
    try {
      await check();
      console.log(`VELQUIN-TRAY done ${e.payload}`);
    } catch (err) {
      console.log(`VELQUIN-TRAY failed ${e.payload} ${JSON.stringify(err instanceof Error ? err.message : err)}`);
    }
  });
}

function render(results, running) {
  const root = document.getElementById("root");
  const head = document.createElement("header");
  const h1 = document.createElement("h1");
  h1.textContent = "Velquin";
  const button = document.createElement("button");
  button.id = "selftest";
  button.textContent = running ? "시험 중…" : "자체 시험";
  button.disabled = running;
  button.addEventListener("click", runSelfTest);
  const summary = document.createElement("span");
  summary.id = "summary";
  if (results.length) {
    const n = (s) => results.filter((r) => r.state === s).length;
    summary.textContent = `${n("ok")} passed, ${n("fail")} failed, ${n("skip")} skipped`;
  } else {
    summary.textContent = "명령 다리를 시험하려면 누르세요";
  }
  head.append(h1, button, summary);
  const main = document.createElement("main");
  const table = document.createElement("table");
  for (const r of results) {
    const tr = document.createElement("tr");
    tr.className = r.state;
    for (const [cls, text] of [["state", r.state], ["name", r.name], ["detail", r.detail]]) {
      const td = document.createElement("td");
      td.className = cls;
      td.textContent = text;
      tr.append(td);
    }
    table.append(tr);
  }
  main.append(table);
  root.replaceChildren(head, main);
}

async function runSelfTest() {
  const results = [];
  render(results, true);
  for (const [name, fn] of tests) {
    let r;
    try {
      r = { name, state: "ok", detail: String(await fn()) };
    } catch (e) {
      const detail = e instanceof Error ? e.message : JSON.stringify(e);
      r = { name, state: e instanceof Skip ? "skip" : "fail", detail };
    }
    results.push(r);
    render(results, true);
  }
  render(results, false);
  console.log(`VELQUIN-SELFTEST ${JSON.stringify(results)}`);
}

// The sealed-video check. It plays the clip at doc:e2e-media/clip.mp4 (the
// end-to-end test leaves one there) and never changes it: the clip is
// sealed into a file of the check's own under cache:mediatest/, played
// through a stream address, seeked near its end and played to the end, and
// the sealed file is removed again. Each step shows in the page as it runs;
// each also goes to the console as "VELQUIN-MEDIATEST-STEP <json>", and the
// outcome as one line "VELQUIN-MEDIATEST <json>". Started with the button at
// the bottom left.
const MEDIA_CLIP = "doc:e2e-media/clip.mp4";

// The panel holds a heading, the steps' table and the video. Only the
// heading and the table are redrawn: taking a playing video out of the
// page, even to put it back, would pause it.
function mediaPanel() {
  let panel = document.getElementById("mediatest-panel");
  if (!panel) {
    panel = document.createElement("section");
    panel.id = "mediatest-panel";
    const h2 = document.createElement("h2");
    h2.id = "mediatest-title";
    const table = document.createElement("table");
    table.id = "mediatest-steps";
    panel.append(h2, table);
    document.body.append(panel);
  }
  return panel;
}

function renderMedia(steps, summary) {
  mediaPanel();
  const h2 = document.getElementById("mediatest-title");
  const status = document.createElement("span");
  status.id = "mediatest-summary";
  status.textContent = summary;
  h2.replaceChildren(`영상 시험 (${MEDIA_CLIP}) `, status);
  const rows = steps.map((s) => {
    const tr = document.createElement("tr");
    tr.className = s.state;
    for (const [cls, text] of [["state", s.state], ["name", s.name], ["detail", s.detail]]) {
      const td = document.createElement("td");
      td.className = cls;
      td.textContent = text;
      tr.append(td);
    }
    return tr;
  });
  document.getElementById("mediatest-steps").replaceChildren(...rows);
}

function randomName() {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function runMediaTest() {
  const button = document.getElementById("mediatest");
  button.disabled = true;
  const steps = [];
  let current;
  const step = async (name, fn) => {
    current = { name, state: "run", detail: "" };
    steps.push(current);
    renderMedia(steps, "시험 중…");
    current.detail = String(await fn());
    current.state = "ok";
    console.log(`VELQUIN-MEDIATEST-STEP ${JSON.stringify(current)}`);
    renderMedia(steps, "시험 중…");
  };
  document.getElementById("mediatest-video")?.remove();
  const sealed = `cache:mediatest/${randomName()}.sealed`;
  let result;
  let token;
  let madeSealed = false;
  try {
    let before;
    await step("원본 확인", async () => {
      before = await ipc.invoke("fs_info", { path: MEDIA_CLIP });
      if (!before.exists) throw new Error(`${MEDIA_CLIP} 가 없습니다`);
      return `${before.size} bytes`;
    });
    let handle;
    let sealedSize;
    await step("사본 봉인", async () => {
      handle = await ipc.invoke("psc", { name: "createContentKey", args: [] });
      await ipc.invoke("fs_mkdir", { path: "cache:mediatest" });
      madeSealed = true;
      sealedSize = await ipc.invoke("core_encrypt_file",
        { handle, input: MEDIA_CLIP, output: sealed });
      return `${sealedSize} bytes sealed`;
    });
    let url;
    await step("스트림 열기", async () => {
      url = await ipc.invoke("stream_open", { handle, sealed, total: sealedSize });
      token = new URL(url).host;
      return "opened";  // the address holds the stream's secret token: not shown
    });
    const video = document.createElement("video");
    video.id = "mediatest-video";
    video.muted = true;
    video.preload = "auto";
    video.width = 320;
    mediaPanel().append(video);
    const next = (event, ms) => new Promise((resolve, reject) => {
      const fail = (why) => { cleanup(); reject(new Error(why)); };
      const timer = setTimeout(() => fail(`no ${event} within ${ms} ms`), ms);
      const onError = () => fail(`media error ${video.error && video.error.code}: ${video.error && video.error.message}`);
      const onEvent = () => { cleanup(); resolve(); };
      const cleanup = () => {
        clearTimeout(timer);
        video.removeEventListener(event, onEvent);
        video.removeEventListener("error", onError);
      };
      video.addEventListener(event, onEvent);
      video.addEventListener("error", onError);
    });
    await step("재생 시작", async () => {
      const metadata = next("loadedmetadata", 30000);
      video.src = url;
      await metadata;
      await video.play();
      return `${video.duration.toFixed(2)} s from ${new URL(video.currentSrc).origin}`;
    });
    await step("끝 근처로 이동", async () => {
      const seeked = next("seeked", 30000);
      video.currentTime = Math.max(0, video.duration - 0.5);
      await seeked;
      return `at ${video.currentTime.toFixed(2)} s`;
    });
    await step("끝까지 재생", async () => {
      const ended = next("ended", 30000);
      if (video.paused) await video.play();
      await ended;
      return `ended at ${video.currentTime.toFixed(2)} of ${video.duration.toFixed(2)} s from ${new URL(video.currentSrc).origin}`;
    });
    await step("원본 그대로", async () => {
      const after = await ipc.invoke("fs_info", { path: MEDIA_CLIP });
      same([after.exists, after.size, after.mtime], [true, before.size, before.mtime], "the clip");
      return `${after.size} bytes, unchanged`;
    });
    result = { state: "ok", detail: steps[steps.length - 2].detail };
  } catch (e) {
    const detail = e instanceof Error ? e.message : JSON.stringify(e);
    if (current) {
      current.state = "fail";
      current.detail = detail;
      console.log(`VELQUIN-MEDIATEST-STEP ${JSON.stringify(current)}`);
    }
    result = { state: "fail", detail: `${current ? current.name : ""}: ${detail}` };
  }
  // The stream and the sealed file are the check's own: both go again.
  if (token) await ipc.invoke("stream_close", { token }).catch(() => {});
  if (madeSealed) await ipc.invoke("fs_delete", { path: sealed }).catch(() => {});
  renderMedia(steps, result.state === "ok" ? "통과" : "실패");
  button.disabled = false;
  console.log(`VELQUIN-MEDIATEST ${JSON.stringify(result)}`);
}

function mediaButton() {
  const button = document.createElement("button");
  button.id = "mediatest";
  button.textContent = "영상 시험";
  Object.assign(button.style, { position: "fixed", left: "0", bottom: "0", width: "120px", height: "40px" });
  button.addEventListener("click", runMediaTest);
  document.body.append(button);
}

// The drag-out check: pressing the button at the bottom (next to the video
// one) asks for a native drag of a small text file from that press; the
// answer goes to the console as "VELQUIN-DRAGOUT <json>". The end-to-end
// test holds the button down, carries the pointer to a window of its own
// and releases it there.
function dragOutButton() {
  const button = document.createElement("button");
  button.id = "dragout";
  button.textContent = "끌어내기";
  Object.assign(button.style, { position: "fixed", left: "130px", bottom: "0", width: "120px", height: "40px" });
  button.addEventListener("mousedown", async (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    let result;
    try {
      result = { state: "ok", detail: await ipc.invoke("drag_out", { name: "끌어낸 파일.txt", b64: b64("velquin drag-out ✓\n") }) };
    } catch (err) {
      result = { state: "fail", detail: err instanceof Error ? err.message : JSON.stringify(err) };
    }
    console.log(`VELQUIN-DRAGOUT ${JSON.stringify(result)}`);
  });
  document.body.append(button);
}

// The save-as check: clicking the button at the bottom (after the drag-out
// one) asks for a place with save_as, then with save_as_path for a cache
// file of the check's own. Both dialogs belong to this window. The answers
// go to the console as "VELQUIN-SAVEAS <json>"; the end-to-end test
// cancels both dialogs.
function saveAsButton() {
  const button = document.createElement("button");
  button.id = "saveas";
  button.textContent = "다른 이름으로 저장";
  Object.assign(button.style, { position: "fixed", left: "260px", bottom: "0", width: "120px", height: "40px" });
  button.addEventListener("click", async () => {
    const cached = `cache:saveas/${randomName()}.txt`;
    let result;
    try {
      const saveAs = await ipc.invoke("save_as", { name: "저장 시험.txt", b64: b64("velquin save-as ✓\n") });
      await ipc.invoke("fs_mkdir", { path: "cache:saveas" });
      await ipc.invoke("fs_write", { path: cached, b64: b64("velquin save-as-path ✓\n"), append: false });
      const saveAsPath = await ipc.invoke("save_as_path", { path: cached, name: "옮길 파일.txt" });
      const cacheLeft = (await ipc.invoke("fs_info", { path: cached })).exists;
      result = { state: "ok", detail: { save_as: saveAs, save_as_path: saveAsPath, cache_left: cacheLeft } };
    } catch (err) {
      result = { state: "fail", detail: err instanceof Error ? err.message : JSON.stringify(err) };
    }
    console.log(`VELQUIN-SAVEAS ${JSON.stringify(result)}`);
  });
  document.body.append(button);
}

render([], false);
mediaButton();
dragOutButton();
saveAsButton();
listenToTray();
console.log("VELQUIN-PAGE-READY");
