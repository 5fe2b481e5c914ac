#pragma once

// A sign-in run to its end in the background, for the Drive tests: whether it ended, and what it threw.
#include "engine/GoogleDriveManager.h"
#include "support/EngineFixture.h"

using SignIn = EngineFixture::Running;

inline void runSignIn(SignIn& signIn) {
    EngineFixture::track(GoogleDriveManager::shared().authenticate(), signIn);
}
