// The signed-in user as every part of the app reads it. CVUserManager is its only writer.
#pragma once

#include "CVUserModels.h"

#include <optional>

struct CVUserState {
    std::optional<CVUserInfo> userInfo;
    std::optional<CVUserExpandInfo> expandInfo;
    std::optional<CVUserRealNameInfo> realNameInfo;
    std::optional<QString> userPwd;

    // Signed in exactly when the record exists and its uid is not empty.
    bool isSignedIn() const { return userInfo && !userInfo->uid.isEmpty(); }
};
