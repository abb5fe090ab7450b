"""The game screens' part of the test web API: the game catalogue with its tags, pages, search and
pictures, the user's games by id, game requests, zone nodes, notices, news, banners, and the
application screen's areas, nodes, applications and adverts.

Written from the service's request and answer shapes, apart from the app's code. api_server.py
calls answer() before its own defaults and resets the state below on "clear". Every list comes
from the server state, which a test changes with {"cmd": "set", "key": K, "value": V}; empty,
failed and slow answers come from api_server's "answer" and "mode" switches.

Catalogue games are made from their id: tag T holds the games T*1000 .. T*1000+count-1 (count from
"game_catalogue"), named "游戏<id>" and "Game <id>" unless "game_names" names them; each has two
zones, the second with two second-level zones.
"""

import copy
import hashlib
import struct
import urllib.parse
import zlib

DEFAULTS = {
    "game_tags": [
        {"tag_name": "热门", "tag_icon": "", "tag_id": 1, "tag_type": 0, "sort_type": True},
        {"tag_name": "射击游戏大合集", "tag_icon": "", "tag_id": 2, "tag_type": 0, "sort_type": False},
        {"tag_name": "Steam", "tag_icon": "/img/tag/101.png", "tag_id": 101, "tag_type": 1, "sort_type": False},
        {"tag_name": "Epic", "tag_icon": "/img/tag/102.png", "tag_id": 102, "tag_type": 1, "sort_type": False},
    ],
    # tag id (text) -> number of games of that tag
    "game_catalogue": {"1": 45, "2": 3, "101": 5, "102": 0},
    # game id (text) -> [Chinese name, English name], for games not named after their id
    "game_names": {},
    # zone acct_id (text) -> node list of node_assign; other zones get "game_nodes_default"
    "game_nodes": {},
    "game_nodes_default": [
        {"host_id": 1, "host_load": 10, "host_name": "香港节点-1", "node_source": "auto", "ping_ports": [],
         "public_ip": "127.0.0.9", "support_protocol": "udp", "zone_type": "hk"},
    ],
    # game id (text) -> notices / news; other games get the "_default" lists
    "game_notices": {},
    "game_notices_default": [
        {"notice_id": 1, "notice_title": "服务器维护通知", "after_acct": 0, "redirect_way": "EXTERNAL_WEB",
         "redirect_content": "https://example.org/notice"},
    ],
    "game_news": {},
    "game_news_default": [
        {"name": "新版本上线", "image": "", "redirect_way": "NO_REDIRECT", "redirect_content": ""},
        {"name": "活动公告", "image": "/img/news/1.png", "redirect_way": "EXTERNAL_WEB",
         "redirect_content": "https://example.org/news"},
    ],
    "app_zone_list": {
        "game_server_list": [
            {"zone_cn_name": "日本", "zone_en_name": "jp", "is_recommend": False, "zone_id": 11},
            {"zone_cn_name": "香港", "zone_en_name": "hk", "is_recommend": True, "zone_id": 12},
        ],
        "recommend_area": "hk", "recommend_area_cn": "香港",
    },
    # area key -> nodes of get_support_node
    "app_nodes": {
        "hk": [{"name": "香港-1", "sip": "127.0.0.9", "udping_port": 9, "sid": 1, "node_area_en": "hk"}],
        "jp": [{"name": "日本-1", "sip": "127.0.0.9", "udping_port": 9, "sid": 2, "node_area_en": "jp"}],
    },
    "speedup_apps": [
        {"app_icon": "/img/app/1.png", "app_name": "浏览器", "app_package_name": "org.example.browser"},
        {"app_icon": "", "app_name": "聊天", "app_package_name": "org.example.chat"},
    ],
    # adv_type -> adverts of client_advertisements (the application screen's; the shell's are empty)
    "adverts": {"MAC_MAIN_OP": [
        {"id": 1, "resource_uri": "/img/adv/1.png", "redirect_url": "https://example.org/a"},
        {"id": 2, "resource_uri": "/img/adv/2.png", "redirect_url": "https://example.org/b"},
    ]},
    "app_notices": [],
    "app_news": [],
    # pictures with their top-left quarter in another colour, so a stretched one shows
    "picture_marks": False,
}


def default_state():
    return copy.deepcopy(DEFAULTS)


def png(seed, size=64, marked=False):
    """A plain square picture in a colour taken from the seed; marked, its top-left quarter is in
    the opposite colour."""
    digest = hashlib.md5(seed.encode()).digest()
    colour = bytes(digest[:3])
    mark = bytes(255 - c for c in colour) if marked else colour
    half = size // 2
    top = b"\0" + mark * half + colour * (size - half)
    bottom = b"\0" + colour * size
    raw = top * half + bottom * (size - half)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def catalogue_ids(state):
    ids = []
    for tag, count in state["game_catalogue"].items():
        ids.extend(int(tag) * 1000 + i for i in range(int(count)))
    return ids


def make_game(game_id, origin, state):
    zone = game_id * 10
    names = state["game_names"].get(str(game_id), ["游戏%d" % game_id, "Game %d" % game_id])
    return {
        "game_id": game_id,
        "game_name_cn": names[0],
        "game_name_en": names[1],
        "game_image_url": "%s/img/game/%d.png" % (origin, game_id),
        "background_image_url": "%s/img/bg/%d.png" % (origin, game_id),
        "logo_image_url": "",
        "package_name": "org.example.game%d" % game_id,
        "plat_type": "pc",
        "zone_info": [
            {"acct_id": zone + 1, "name": "亚服", "en_name": "asia", "first_zone_id": 1, "is_hot": 1,
             "second_zone": []},
            {"acct_id": zone + 2, "name": "国际服", "en_name": "intl", "first_zone_id": 2, "is_hot": 0,
             "second_zone": [
                 {"acct_id": zone + 3, "name": "东京", "second_zone_id": 21, "first_zone_id": 2},
                 {"acct_id": zone + 4, "name": "首尔", "second_zone_id": 22, "first_zone_id": 2},
             ]},
        ],
        "zone_extra_info": [
            {"acct_id": zone + 1, "acct_flag": "asia", "split_flow_flag": "asia"},
            {"acct_id": zone + 3, "acct_flag": "tokyo", "split_flow_flag": "tokyo"},
            {"acct_id": zone + 4, "acct_flag": "default", "split_flow_flag": "seoul"},
        ],
    }


def absolute(origin, text):
    return origin + text if text.startswith("/") else text


def answer(method, path, query, headers, state):
    """(status, body) for the paths of this module, None for the others."""
    origin = "https://" + headers.get("Host", "127.0.0.1")
    if path.startswith("/img/"):
        return 200, png(path, marked=state["picture_marks"])
    if path == "/api/common_bll/v1/game/mac_tag_list":
        tags = [dict(t, tag_icon=absolute(origin, t.get("tag_icon", ""))) for t in state["game_tags"]]
        return 200, {"ret": 0, "tag_info": tags}
    if path == "/api/common_bll/v1/mac_game_list":
        tag = str(query.get("tag_id", "0"))
        count = int(state["game_catalogue"].get(tag, 0))
        page, limit = max(1, int(query.get("page", "1"))), max(1, int(query.get("limit", "20")))
        ids = [int(tag) * 1000 + i for i in range(count)][(page - 1) * limit:page * limit]
        return 200, {"ret": 0, "game_list": [make_game(i, origin, state) for i in ids]}
    if path == "/api/common_bll/v1/game/mac_game_list/search/by_keyword":
        keyword = query.get("keyword", "")
        found = [i for i in catalogue_ids(state) if keyword and keyword in "游戏%d" % i]
        return 200, {"ret": 0, "game_list": [make_game(i, origin, state) for i in found[:30]]}
    if path == "/api/common_bll/v1/game/mac_game_list/by_game_ids":
        known = set(catalogue_ids(state))
        wanted = [int(x) for x in query.get("game_ids", "").split(",") if x.strip().lstrip("-").isdigit()]
        return 200, {"ret": 0, "game_list": [make_game(i, origin, state) for i in wanted if i in known]}
    if path == "/api/common_bll/v1/game_apply":
        return 200, {"ret": 0}
    if path == "/api/common_bll/acct/v1/mac/node_assign":
        nodes = state["game_nodes"].get(str(query.get("zone_id", "")), state["game_nodes_default"])
        return 200, {"ret": 0, "status": 0, "nodes": nodes}
    if path == "/api/common_bll/v1/game_notices":
        game = str(query.get("game_id", ""))
        if game == "655":
            return 200, {"ret": 0, "notice_list": state["app_notices"]}
        return 200, {"ret": 0, "notice_list": state["game_notices"].get(game, state["game_notices_default"])}
    if path.startswith("/api/common_bll/v1/game_detail_news/"):
        game = urllib.parse.unquote(path.rsplit("/", 1)[1])
        if game == "655":
            return 200, {"ret": 0, "records": state["app_news"]}
        records = state["game_news"].get(game, state["game_news_default"])
        return 200, {"ret": 0, "records": [dict(r, image=absolute(origin, r.get("image", ""))) for r in records]}
    if path == "/api/common_bll/v1/game_zone_list":
        return 200, dict(ret=0, **state["app_zone_list"])
    if path == "/api/common_bll/v1/speedup_app":
        apps = [dict(a, app_icon=absolute(origin, a.get("app_icon", ""))) for a in state["speedup_apps"]]
        return 200, {"ret": 0, "app_info": apps}
    if path == "/api/common_bll/v1/client_advertisements":
        adverts = state.get("adverts", {}).get(query.get("adv_type", ""), [])
        adverts = [dict(a, resource_uri=absolute(origin, a.get("resource_uri", ""))) for a in adverts]
        return 200, {"ret": 0, "data": [{"advertise_data_list": adverts}] if adverts else []}
    return None
