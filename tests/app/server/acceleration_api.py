"""The web API endpoints of an acceleration start, for api_server.py: a game's acceleration detail,
the validation of the last acceleration, the split-flow rules (encrypted with openssl enc the way
the service encrypts them), and the node service's node list of application acceleration.

Their values live in the server's STATE under the keys of DEFAULTS; "set" commands change them,
and "answer" commands replace whole answers for the error rows.
"""

import base64
import json
import subprocess

# The rules the service hands out: TCP to port 8080 straight out, everything else through the relay.
RULES = {"apiVersion": "1",
         "dns": {"defaultOutTag": "tunnel", "servers": [],
                 "routing": {"defaultOutTag": "tunnel", "rules": []}},
         "tuple": [{"outTag": "local", "protocol": 6, "destPort": 8080}]}

DEFAULTS = {
    # game id (text) -> the detail answer's keys; "*" for any other game
    "acc_detail": {"*": {"split_flow_flag": "cn-east",
                         "custom_config": {"kvproxy_game_config": {"confuse": "on", "mtu": 1400}}}},
    "validate_status_code": 0,
    "split_flow_status": 0,
    # the rules as a JSON value, or {"raw": TEXT} to encrypt TEXT as it is
    "split_flow_rules": RULES,
    "split_flow_key": "Mq3TzVn7RbLc2XwP",
    "support_nodes": [{"sip": "198.51.100.7", "udping_port": 9999, "name": "node-a", "node_area_cn": "香港",
                       "node_area_en": "hk", "host_type": "", "node_source": "", "odev": "", "oport": 0,
                       "pubload": 0, "sid": 1},
                      {"sip": "198.51.100.8", "udping_port": 9998, "name": "node-b", "node_area_cn": "香港",
                       "node_area_en": "hk", "host_type": "", "node_source": "", "odev": "", "oport": 0,
                       "pubload": 0, "sid": 2}],
    "is_recommend_area": True,
    "node_area_info": {"area_name_cn": "香港", "area_name_en": "hk"},
}


def encrypt_split_flow(text, key_text):
    """Base64 of AES-128-CBC without padding (IV = key) over the text padded with 1 to 16 zeros."""
    plain = text.encode("utf-8")
    plain += b"\0" * (16 - len(plain) % 16)
    key = key_text.encode("utf-8")[:16].ljust(16, b"\0").hex()
    cipher = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key, "-iv", key, "-nopad"],
                            input=plain, check=True, capture_output=True).stdout
    return base64.b64encode(cipher).decode("ascii")


def answer(path, query, state):
    """(status, body) for the paths of this module; None for any other path."""
    for key, value in DEFAULTS.items():
        state.setdefault(key, json.loads(json.dumps(value)))
    prefix, suffix = "/api/common_bll/v1/", "/mac_acct_detail"
    if path.startswith(prefix) and path.endswith(suffix):
        game = path[len(prefix):-len(suffix)]
        details = state["acc_detail"]
        return 200, dict(ret=0, **details.get(game, details.get("*", {})))
    if path == "/api/common_bll/acct/v1/validate_last_acct":
        return 200, {"ret": 0, "status_code": state["validate_status_code"]}
    if path == "/api/common_bll/acct/v1/mac_split_flow":
        rules = state["split_flow_rules"]
        text = rules["raw"] if isinstance(rules, dict) and "raw" in rules else json.dumps(rules)
        return 200, {"ret": 0, "status": state["split_flow_status"],
                     "split_flow": encrypt_split_flow(text, state["split_flow_key"])}
    if path == "/api/client/get_support_node":
        # an area of "app_nodes" gets its own nodes; any other area the node service's list
        nodes = state.get("app_nodes", {}).get(query.get("acct_area", ""), state["support_nodes"])
        return 200, {"ret": 0, "data": {"nodes": nodes,
                                        "is_recommend_area": state["is_recommend_area"]},
                     "node_area_info": state["node_area_info"]}
    return None
