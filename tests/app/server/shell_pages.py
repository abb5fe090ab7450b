"""The test server's answers for the app's shell: the start-up region check, notices, adverts and a
page that exercises every message of the app's web bridge.

Written from the service's answer shapes and the bridge's message names, apart from the app's
code. State keys (set with the server's "set" command):
  start_check_status   the region check's "status" (0 allowed)
  notices              the list of notices
  adverts              adv_type -> list of adverts (the first data element's "advertise_data_list")
Pages under /mac/shell/ run the actions given with the server's "page" command, and their page
functions report every call (with its argument) to /__page_event as name and arg.
"""

import json

BRIDGE_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>shell page</title></head>
<body style="background:#fff"><h1>shell page</h1>
<script>
function note(name, arg) {
  fetch("/__page_event?name=" + encodeURIComponent(name) + "&arg=" + encodeURIComponent(JSON.stringify(arg)));
}
function setAuthenticationInfo(doc) { note("setAuthenticationInfo", doc); }
function loginSuccessCallBack(doc) { note("loginSuccessCallBack", doc); }
function setCustomUserAgent(agent) { note("setCustomUserAgent", agent); }
function webStopShow() { note("webStopShow", null); }
var ACTIONS = %s;
function start() {
  if (typeof QWebChannel === "undefined" || typeof qt === "undefined") { note("no-channel", null); return; }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = channel.objects.bridge;
    note("channel-ready", null);
    ACTIONS.forEach(function (action) {
      if (action.length < 2) { bridge[action[0]](); } else { bridge[action[0]](action[1]); }
    });
    note("actions-sent", null);
  });
}
if (document.readyState === "complete") { start(); } else { window.addEventListener("load", start); }
</script></body></html>
"""


def answer(path, query, state, pages):
    """The answer for a shell path as (status, body), or None for paths that are not ours."""
    if path == "/api/client/app_start_check":
        return 200, {"ret": 0, "status": state.get("start_check_status", 0)}
    if path == "/api/common_bll/v1/notices":
        return 200, {"ret": 0, "notices": state.get("notices", [])}
    if path == "/api/common_bll/v1/client_advertisements":
        adverts = state.get("adverts", {}).get(query.get("adv_type", ""), [])
        data = [{"advertise_data_list": adverts}] if adverts else []
        return 200, {"ret": 0, "data": data}
    if path.startswith("/mac/shell/"):
        return 200, ("html", BRIDGE_PAGE % json.dumps(pages.get(path, [])))
    if path.startswith("/mac/notice"):
        return 200, ("html", "<html><body style='background:#fff'><h2>notice %s</h2></body></html>"
                     % json.dumps(query.get("id", "")))
    return None
