// The page side of the command bridge, injected at document start.
#include "platform/bridge.h"

namespace velquin::platform {

std::string bridge_script() {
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
  async function invoke(cmd, payload = {}, options = {}) {
    const headers = new Headers(options.headers || {});
    let body;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      body = payload;
      headers.set("Content-Type", "application/octet-stream");
    } else {
      body = JSON.stringify(payload === undefined ? {} : payload);
      headers.set("Content-Type", "application/json");
    }
    const res = await fetch(endpoint + encodeURIComponent(cmd), { method: "POST", body, headers });
    const type = res.headers.get("Content-Type") || "";
    const value = type.startsWith("application/json")
      ? await res.json()
      : new Uint8Array(await res.arrayBuffer());
    if (!res.ok) throw value;
    return value;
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
    value: Object.freeze({ invoke, listen, emit, emitTo, Channel, deliver }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";
}

}  // namespace velquin::platform
