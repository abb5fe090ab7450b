// The server models of the game and application screens: lenient reading (missing, null and
// mistyped keys), the zone flags a game gives its zones, and JSON round trips that keep every keyed
// field and drop the local ones.
#include "AppTestMain.h"
#include "Storage/AccDetailModels.h"
#include "Storage/CatalogueModels.h"
#include "Storage/GameModels.h"
#include "Storage/OperateDataModels.h"

#include <QJsonArray>
#include <QTest>

// Feeds small hand-made JSON objects to the models' fromJson functions and checks the typed fields
// that result. Where writing matters, the model is changed, turned back into JSON with toJSON and
// often read again, which shows both what is written and what is lost on the way. Local fields are
// set to values other than their defaults before such a trip, so finding the default afterwards
// proves that they were not carried over. The tests use no files, network or shared state, and can
// run in any order.
class TestGameModels : public QObject {
    Q_OBJECT
private slots:
    // Both rows use the same two zones: 1 has no children, 2 has children 3 and 4. The flat list
    // therefore has three entries, for 1, 3 and 4, and zone 2 is checked apart from it.
    void gameZoneFlags_data()
    {
        QTest::addColumn<QJsonObject>("game");
        QTest::addColumn<QStringList>("flags"); // flat: each zone without children, else its children
        const QJsonArray zones{
            QJsonObject{{"acct_id", 1}, {"name", "a"}},
            QJsonObject{{"acct_id", 2},
                        {"name", "b"},
                        {"second_zone", QJsonArray{QJsonObject{{"acct_id", 3}}, QJsonObject{{"acct_id", 4}}}}}};
        QTest::newRow("no extra records") << QJsonObject{{"zone_info", zones}} << QStringList{"", "", ""};
        // Zone 1 has two records and takes "one", not "later". Zone 2 has a record too, but as a
        // parent it does not show it. Child 3 has no record and stays empty, while child 4 is
        // matched although its record gives the id as the text "4".
        QTest::newRow("first record wins, children get flags")
            << QJsonObject{{"zone_info", zones},
                           {"zone_extra_info", QJsonArray{QJsonObject{{"acct_id", 1}, {"acct_flag", "one"}},
                                                          QJsonObject{{"acct_id", 1}, {"acct_flag", "later"}},
                                                          QJsonObject{{"acct_id", 2}, {"acct_flag", "parent"}},
                                                          QJsonObject{{"acct_id", "4"}, {"acct_flag", "four"}}}}}
            << QStringList{"one", "", "four"};
    }
    // Walks the parsed zones in order and flattens them as the data rows do, so a flag on the
    // wrong zone shifts or changes an entry in the comparison.
    void gameZoneFlags()
    {
        QFETCH(QJsonObject, game);
        QFETCH(QStringList, flags);
        const KVGameInfo parsed = KVGameInfo::fromJson(game);
        QStringList got;
        for (const GameZoneInfo& zone : parsed.zone_info) {
            if (zone.second_zone.isEmpty()) {
                got.append(zone.zoneFlag);
            } else {
                QVERIFY(zone.zoneFlag.isEmpty()); // a parent keeps the empty flag
                for (const GameZoneInfo& second : zone.second_zone) {
                    got.append(second.zoneFlag);
                }
            }
        }
        QCOMPARE(got, flags);
        // Rebuilt from its own JSON: the same flags, the local fields back at their defaults.
        KVGameInfo liked = parsed;
        // Both local fields get values other than their defaults, since otherwise the checks after
        // the round trip would pass even if they were written.
        liked.liked = true;
        liked.dbSortIndex = 9;
        const KVGameInfo again = KVGameInfo::fromJson(liked.toJSON());
        QCOMPARE(again.zone_info.size(), parsed.zone_info.size());
        // The last zone is the one with children, so this shows that the nested list survives too.
        QCOMPARE(again.zone_info.last().second_zone.size(), parsed.zone_info.last().second_zone.size());
        QVERIFY(!again.liked);
        QCOMPARE(again.dbSortIndex, 0);
    }

    // Several fields are filled from keys with another name: background_image from
    // background_image_url, app_name from package_name. Writing has to use the key names again, or
    // the game could not be read back.
    void gameKeysDifferFromFields()
    {
        const KVGameInfo game = KVGameInfo::fromJson(QJsonObject{{"game_id", "12"},
                                                                 {"background_image_url", "https://b"},
                                                                 {"logo_image_url", "https://l"},
                                                                 {"package_name", "org.example.g"},
                                                                 {"game_name_cn", QJsonValue()},
                                                                 {"support_exclusive", true}});
        // A number sent as text is converted: "12" becomes 12.
        QCOMPARE(game.game_id, 12);
        QCOMPARE(game.background_image, "https://b");
        QCOMPARE(game.app_name, "org.example.g");
        // A key that is present but null reads like a missing one.
        QCOMPARE(game.game_name_cn, QString());
        // The field is a number, so a JSON true becomes 1.
        QCOMPARE(game.support_exclusive, 1);
        const QJsonObject written = game.toJSON();
        for (const char* key : {"background_image_url", "logo_image_url", "package_name"}) {
            QVERIFY2(written.contains(key), key);
        }
        for (const char* field : {"background_image", "logo_image", "app_name", "liked", "dbSortIndex"}) {
            QVERIFY2(!written.contains(field), field);
        }
        // A value that is no object at all gives a model with its defaults, not a failure.
        QCOMPARE(KVGameInfo::fromJson(QJsonValue("not an object")).game_id, 0);
    }

    // Written: exactly the keys of the game, each from its field, whatever the game was read from
    // (field names as keys, local fields, keys it does not know are read and never written back).
    void gameWritesExactlyItsKeys()
    {
        // The input mixes real keys with field names and unknown keys. package_name and app_name
        // are both present with different texts, so the later check shows which of them fills the
        // field.
        KVGameInfo game = KVGameInfo::fromJson(
            QJsonObject{{"game_id", 5},
                        {"app_name", "org.example.field"},
                        {"background_image", "https://field"},
                        {"liked", true},
                        {"dbSortIndex", 4},
                        {"unknown_key", "kept nowhere"},
                        {"package_name", "org.example.g"},
                        {"zone_info", QJsonArray{QJsonObject{{"acct_id", 1}, {"zone_unknown", 1}}}},
                        {"zone_extra_info", QJsonArray{QJsonObject{{"acct_id", 1}, {"extra_unknown", 1}}}}});
        QVERIFY(!game.liked);
        QCOMPARE(game.dbSortIndex, 0);
        // The input holds background_image but not background_image_url, and only the latter is
        // read.
        QCOMPARE(game.background_image, QString());
        // Changed after reading, so the check on the written value shows that toJSON takes it from
        // the field and not from a kept copy of the input.
        game.game_name_cn = "改过的名字";
        const QJsonObject written = game.toJSON();
        // Both lists are sorted before they are compared, so only the set of keys counts. The
        // expected set includes keys the input never had, such as game_name_en: absent values are
        // written too.
        QStringList keys = written.keys();
        keys.sort();
        QStringList expected{"background_image_url", "game_id",        "game_image_url",          "game_name_cn",
                             "game_name_en",         "logo_image_url", "need_risk_control_limit", "online_time",
                             "package_name",         "plat_type",      "support_exclusive",       "support_flag",
                             "zone_extra_info",      "zone_info"};
        expected.sort();
        QCOMPARE(keys, expected);
        QCOMPARE(written.value("game_name_cn").toString(), "改过的名字");
        QCOMPARE(written.value("package_name").toString(), "org.example.g");
        QCOMPARE(written.value("background_image_url").toString(), QString());
        // The rule holds for nested objects as well: zones and extra records also drop keys they
        // do not know.
        QVERIFY(!written["zone_info"][0].toObject().contains("zone_unknown"));
        QVERIFY(!written["zone_extra_info"][0].toObject().contains("extra_unknown"));
    }

    // Covers how a zone names its children, how the selected index picks one of them, and which
    // fields a deep copy leaves behind.
    void zoneSelectionAndCopies()
    {
        GameZoneInfo zone = GameZoneInfo::fromJson(
            QJsonObject{{"acct_id", 5},
                        {"name", "Y"},
                        {"firstName", "own"},
                        {"second_zone", QJsonArray{QJsonObject{{"acct_id", 6}, {"firstName", "X"}},
                                                   QJsonObject{{"acct_id", 7}}, QJsonObject{{"acct_id", 8}}}}});
        // The zone at the top keeps the firstName it was given, but its children take the parent's
        // name: child 6 came with "X" and ends up with "Y".
        QCOMPARE(zone.firstName, "own");
        QCOMPARE(zone.second_zone.at(0).firstName, "Y");
        zone.selectSecondIndex = 1;
        QCOMPARE(zone.selectedZone().acct_id, 7);
        // With three children the valid indexes are 0 to 2. The loop tries the first one past the
        // end, one further on and a negative one; each falls back to the zone itself, id 5, and
        // must not read outside the list.
        for (int outside : {3, 4, -1}) {
            zone.selectSecondIndex = outside;
            QCOMPARE(zone.selectedZone().acct_id, 5);
        }
        zone.unfold = true;
        zone.zoneFlag = "f";
        const GameZoneInfo copy = zone.deepCopy();
        // Comparing the JSON covers the keyed fields and the children in one step. The local
        // fields are not part of it, so they are checked one by one below.
        QCOMPARE(copy.toJSON(), zone.toJSON());
        QVERIFY(!copy.unfold);
        // The loop above left the original at -1, so 0 is the default and not a copied value.
        QCOMPARE(copy.selectSecondIndex, 0);
        QCOMPARE(copy.zoneFlag, QString());
    }

    // A node carries measured delays and a time of adding beside its server fields. These are
    // local and must not show up in the written JSON.
    void nodeWritesExactlyItsKeys()
    {
        // One port is given as text and one as a number; both must end up as numbers in the same
        // list.
        KVNodeInfoModel node = KVNodeInfoModel::fromJson(
            QJsonObject{{"host_id", 3}, {"ping_ports", QJsonArray{"7000", 7001}}, {"public_ip", "1.2.3.4"}});
        QCOMPARE(node.ping_ports, (QList<qint64>{7000, 7001}));
        node.nodeDelay = 40;
        node.gameDelay = 65;
        node.addTime = 12;
        const QJsonObject written = node.toJSON();
        // QJsonObject returns its keys in alphabetical order, so the expected list has to be kept
        // in that order. Only three of the keys were in the input; the others are written with
        // defaults.
        QCOMPARE(written.keys(), (QStringList{"host_id", "host_load", "host_name", "node_source", "ping_ports",
                                              "public_ip", "support_protocol", "zone_type"}));
        const KVNodeInfoModel again = KVNodeInfoModel::fromJson(written);
        QVERIFY(!again.nodeDelay && !again.gameDelay);
        QCOMPARE(again.addTime, 0.0);
        QVERIFY(KVNodeInfoModel::fromJson(QJsonObject()).ping_ports.isEmpty());
    }

    // Reads a list of areas, then places one of them inside a node, to check that a nested model
    // survives writing and reading.
    void applicationNodeAndAreas()
    {
        const AccAreaListInfoModel list = AccAreaListInfoModel::fromJson(
            QJsonObject{{"game_server_list",
                         QJsonArray{QJsonObject{{"zone_cn_name", "日本"}, {"zone_en_name", "jp"}, {"zone_id", 3}}}},
                        {"recommend_area", "jp"}});
        QCOMPARE(list.gameServerList.size(), 1);
        // The input gives no game id, so this value comes from the model itself.
        QCOMPARE(list.gameServerList.at(0).gameId, 655);
        QVERIFY(AccAreaListInfoModel::fromJson(QJsonObject()).gameServerList.isEmpty());

        AccNodeDetailModel node = AccNodeDetailModel::fromJson(
            QJsonObject{{"name", "n"}, {"sip", "5.5.5.5"}, {"udping_port", 9}, {"sid", 2}, {"oport", "44"}});
        QVERIFY(!node.isUserSelectedNode);
        QVERIFY(!node.delay);
        // The node's JSON names no area, so the nested model holds its defaults.
        QCOMPARE(node.areaListModel.zone_id, 0);
        QCOMPARE(node.oport, 44);
        node.isUserSelectedNode = true;
        node.delay = 30;
        node.areaListModel = list.gameServerList.at(0);
        const QJsonObject written = node.toJSON();
        QVERIFY(written.value("areaListModel").isObject());
        QVERIFY(written.value("isUserSelectedNode").isBool());
        const AccNodeDetailModel again = AccNodeDetailModel::fromJson(written);
        // Comparing JSON with JSON checks the written fields together, the nested area included.
        QCOMPARE(again.toJSON(), written);
        // The delay of 30 was set before writing, yet it is gone after reading: like the delays of
        // the other node model it is local.
        QVERIFY(!again.delay);
        // areaNameEn was filled from zone_en_name when the list was read, and it has now passed
        // through the node's JSON as well.
        QCOMPARE(again.areaListModel.areaNameEn, "jp");
    }

    // Only an object counts as a profile; an array or a text in its place is read as an empty one.
    // The last row expects 2 because just the top-level keys a and b are counted, not the nested
    // c.
    void accelerationDetail_data()
    {
        QTest::addColumn<QJsonValue>("custom");
        QTest::addColumn<int>("profileKeys");
        QTest::newRow("missing") << QJsonValue() << 0;
        QTest::newRow("array") << QJsonValue(QJsonObject{{"kvproxy_game_config", QJsonArray{1}}}) << 0;
        QTest::newRow("text") << QJsonValue(QJsonObject{{"kvproxy_game_config", "x"}}) << 0;
        QTest::newRow("object") << QJsonValue(QJsonObject{
                                       {"kvproxy_game_config", QJsonObject{{"a", 1}, {"b", QJsonObject{{"c", 2}}}}}})
                                << 2;
    }
    // Each row varies custom_config alone, while the process names stay the same, so a malformed
    // config is also shown not to disturb the other fields.
    void accelerationDetail()
    {
        QFETCH(QJsonValue, custom);
        QFETCH(int, profileKeys);
        const KVAccDetailInfo detail = KVAccDetailInfo::fromJson(
            QJsonObject{{"custom_config", custom}, {"process_name", QJsonArray{"a.exe", 3, QJsonValue()}}});
        QCOMPARE(detail.exconfig.kvproxyGameConfig.size(), profileKeys);
        // Entries that are not text are converted and keep their place: 3 becomes "3" and null
        // becomes an empty string, so the list still has three entries.
        QCOMPARE(detail.process_name, (QStringList{"a.exe", "3", ""}));
        QVERIFY(detail.non_game_process_name.isEmpty());
    }

    void operationRecords()
    {
        const NoticeDataInfo notice = NoticeDataInfo::fromJson(QJsonObject{{"notice_id", 4}});
        QCOMPARE(notice.notice_title, QString());
        QCOMPARE(notice.after_acct, 0);
        // The two notices are read separately, so this tests comparison by content.
        QVERIFY(notice == NoticeDataInfo::fromJson(QJsonObject{{"notice_id", 4}}));
        // Both parts must allow it: a type of NO_REDIRECT leads nowhere even with a link, and a
        // type that does redirect needs a link that is not empty.
        QVERIFY(!leadsSomewhere("NO_REDIRECT", "https://x"));
        QVERIFY(!leadsSomewhere("EXTERNAL_WEB", ""));
        QVERIFY(leadsSomewhere("EXTERNAL_WEB", "https://x"));
        const SupportAccAppInfo app = SupportAccAppInfo::fromJson(QJsonObject{{"app_name", "n"}});
        QVERIFY(app.other_package_name.isEmpty());
        // An empty object is enough to build the model; numbers start at zero and the flags are
        // off.
        const KVAllFGameSegmentModel segment = KVAllFGameSegmentModel::fromJson(QJsonObject());
        QCOMPARE(segment.tag_id, 0);
        QVERIFY(!segment.sort_type && !segment.isSelected && !segment.isPlatform);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestGameModels)
#include "TestGameModels.moc"
