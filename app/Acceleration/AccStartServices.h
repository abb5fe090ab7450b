// What the start pipelines use of the rest of the app, handed to them in one piece.
#pragma once

#include <QSettings>
#include <QString>
#include <functional>

class AcceleratorProcessManager;
class AppDatabase;
class CommonTool;
class CVUserManager;
class DataUploadManager;
class KVDBManager;
class KVMacLogManager;
class NetworkManager;
class PrivilegedHelperManager;
struct AppConfig;

// What a start pipeline uses of the rest of the app.
struct AccStartServices {
    const AppConfig& config;
    NetworkManager& network;
    CVUserManager& users;
    DataUploadManager& reports;
    AcceleratorProcessManager& accelerator;
    PrivilegedHelperManager& helper;
    CommonTool& tool;
    QSettings& defaults;
    AppDatabase& store;
    KVDBManager& db;
    KVMacLogManager& log;
    // The client configuration's TLS_SNI text (empty without a configuration).
    std::function<QString()> tlsSniText;
};
