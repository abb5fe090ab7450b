// The helper engine's own checks and readers of the two start documents, for the app tests that
// build them (they link the engine library): what the engine makes of the documents, not a
// comparison with a text of our own.
#pragma once

#include "Network/JsonValue.h"
#include "client/DivertConfigCheck.h"
#include "client/StartConfigCheck.h"
#include "client/StartConfigParser.h"
#include "common/ClientConfigure.h"
#include "common/JsonValue.h"

#include <QJsonObject>

struct EngineReading {
    bool startChecked = false;  // the start document passes the engine's required-key check
    bool startRead = false;     // and its reader
    bool divertChecked = false; // the divert document passes the divert check
    kvproxy::StartIdentity identity;
    // The configuration the reader wrote (the main record).
    const kvproxy::ClientConfigure& config() const { return *kvproxy::ClientConfigure::instance(); }
};

inline EngineReading readWithEngine(const QJsonObject& start, const QJsonObject& divert)
{
    class NoSections : public kvproxy::StartSectionReaders {
    public:
        void parseRedirect(const std::string&) override {}
        void parseMultiNetLink(const std::string&) override {}
        void parseMultiLink(const std::string&) override {}
        void parseMultiAreaLinks(const std::string&) override {}
    };
    EngineReading reading;
    const std::string startText = Json::compactText(start).toStdString();
    kvproxy::ConfigNotes notes;
    reading.startChecked = kvproxy::checkStartConfig(startText, notes);
    kvproxy::ClientConfigure::instance()->reset();
    NoSections sections;
    reading.startRead = reading.startChecked && kvproxy::parseStartConfig(startText, sections, reading.identity);
    rapidjson::Document document;
    kvproxy::ConfigNotes divertNotes;
    reading.divertChecked =
        kvproxy::parseConfigText(Json::compactText(divert).toStdString(), document) == kvproxy::JsonText::Parsed &&
        kvproxy::evalDivertConfig(document, divertNotes);
    return reading;
}
