// The certificate authorities every HTTPS exchange of the app trusts: the system's, plus those of
// the configured file (the tests' own authority; empty in a normal installation).
#pragma once

#include "AppConfig.h"

#include <QSslConfiguration>

QSslConfiguration appSslConfiguration(const AppConfig& config);
