#pragma once

#include "engine/OstrevelManager.h"

// Tells whether the engine has been created, without creating it.
class EngineProbe {
public:
    bool engineCreated() const { return OstrevelManager::isCreated(); }
};
