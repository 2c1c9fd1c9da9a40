// The "pelk-stream" scheme handler and the media server's handler, over
// the application's managed Streams and CoreState.
#pragma once

#include "ipc/invocation.h"
#include "platform/media_server.h"
#include "platform/webview.h"
#include "stream/serve.h"
#include "stream/streams.h"

namespace velquin::core_module {
class CoreState;
}

namespace velquin::stream {

// decrypt_with: ranged decryption through the core holder.
DecryptRange decrypt_with(const core_module::CoreState& core);

// on_scheme_request takes the token (the URI's host) and the range of one
// request and starts stream_respond_job on the blocking pool, which answers
// through the responder; it returns at once. The job answers 500 when
// Streams or CoreState is not managed.
void on_scheme_request(ipc::App& app, const platform::SchemeRequest& request,
                       platform::SchemeResponder responder);

// stream_scheme_handler: on_scheme_request bound to app, for registering
// under kScheme.
platform::SchemeHandler stream_scheme_handler(ipc::App& app);

// media_handler: whole_range_answer over the app's managed Streams and
// CoreState, for MediaServer::start.
platform::MediaHandler media_handler(ipc::App& app);

}  // namespace velquin::stream
