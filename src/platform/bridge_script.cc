// The page side of the command bridge, injected at document start.
#include "platform/bridge.h"

namespace velquin::platform {

// The bridge's native side relies on the names this script installs: the x-velquin-length and
// x-velquin-call headers, the settled-in-page content type, and window.__VELQUIN_IPC__.deliver and
// .settle.
std::string bridge_script() {
  // The guard makes a second injection into the same page a no-op, and the frozen, non-writable
  // property keeps the page from replacing the API. A call's number is the page prefix plus a
  // counter. Its settled promise is registered before fetch, so a settle that arrives before the
  // response is not lost, and finally removes it whatever the outcome. For JSON, x-velquin-length
  // is the string length, which is fewer than the bytes for non-ASCII text. A Channel serialises
  // as "__CHANNEL__:<id>", the form channel_id parses.
  return R"JS((() => {
  "use strict";
  if (window.__VELQUIN_IPC__) return;
  const endpoint = "ipc://localhost/";
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = onmessage || (() => {});
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    close() { channels.delete(this.#id); }
    toJSON() { return "__CHANNEL__:" + this.#id; }
  }
  function deliver(id, message) {
    const ch = channels.get(id);
    if (ch) ch.onmessage(message);
  }
  // Calls whose large JSON reply comes as the argument of settle(call,
  // json) rather than in the response, which then only says so.
  const settling = new Map();
  // Numbers carry this page's own random prefix: a reply meant for a page
  // that has since been reloaded matches no call of the new one.
  const page = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  let nextCall = 1;
  function settle(call, json) {
    const resolve = settling.get(call);
    if (resolve) resolve(json);
  }
  async function invoke(cmd, payload = {}, options = {}) {
    const headers = new Headers(options.headers || {});
    let body;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      body = payload;
      headers.set("Content-Type", "application/octet-stream");
      headers.set("x-velquin-length", String(payload.byteLength));
    } else {
      body = JSON.stringify(payload === undefined ? {} : payload);
      headers.set("Content-Type", "application/json");
      headers.set("x-velquin-length", String(body.length));
    }
    const call = page + "-" + nextCall++;
    headers.set("x-velquin-call", call);
    const settled = new Promise((resolve) => settling.set(call, resolve));
    try {
      const res = await fetch(endpoint + encodeURIComponent(cmd), { method: "POST", body, headers });
      const type = res.headers.get("Content-Type") || "";
      if (type.startsWith("application/x-velquin-settled-in-page")) return JSON.parse(await settled);
      const value = type.startsWith("application/json")
        ? await res.json()
        : new Uint8Array(await res.arrayBuffer());
      if (!res.ok) throw value;
      return value;
    } finally {
      settling.delete(call);
    }
  }
  async function listen(event, handler) {
    const ch = new Channel((m) => handler(m));
    let id;
    try {
      id = await invoke("plugin:event|listen", { event, handler: ch });
    } catch (e) {
      ch.close();
      throw e;
    }
    return async () => {
      ch.close();
      await invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }
  const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
  const emitTo = (target, event, payload) =>
    invoke("plugin:event|emit_to", { target, event, payload });
  Object.defineProperty(window, "__VELQUIN_IPC__", {
    value: Object.freeze({ invoke, listen, emit, emitTo, Channel, deliver, settle }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";
}

}  // namespace velquin::platform
