#pragma once

// Pages served to the webviews in the tests. The main page's module script answers over the
// channel: it reports that it loaded, echoes every event and posted text back, and on the text
// "invoke" calls the command `echo` and reports the reply.

#include <map>
#include <string>

namespace quorvel::desktop::testing {

inline std::map<std::string, std::string> fixture_assets() {
  return {
      {"/index.html",
       R"(<!doctype html><html><head><meta charset="utf-8"><title>fixture</title>
<script type="module" crossorigin src="/assets/app.js"></script></head><body><div id="root"></div></body></html>)"},
      {"/assets/app.js", R"JS(
const channel = window.__QUORVEL_CHANNEL__;
const send = (value) => channel.send(JSON.stringify(value));
channel.onEvent((name, payload) => send({ event: name, payload }));
channel.listen((text) => {
  if (text === 'invoke') {
    send({ kind: 'invoke', id: 7, cmd: 'echo', args: { word: 'hi' } });
  } else if (text.startsWith('{')) {
    send({ received: JSON.parse(text) });
  } else {
    send({ posted: text });
  }
});
send({ ready: location.pathname });
)JS"},
      {"/src/overlay/index.html",
       R"(<!doctype html><html><head><meta charset="utf-8"><title>overlay</title><style>
html,body{margin:0;padding:0;background:transparent;overflow:hidden;width:100%;height:100%}
#pill{position:absolute;left:0;top:0;width:128px;height:50px;background:rgb(255,0,0)}
</style></head><body><div id="pill"></div>
<script>window.__QUORVEL_CHANNEL__.send(JSON.stringify({ready: location.pathname}));</script></body></html>)"},
  };
}

}  // namespace quorvel::desktop::testing
