#pragma once

// The client library's compiled-in files (":/server/...", ":/client/...").
// A static library's resources are only linked when someone registers them:
// every class that reads one calls this first. Safe to call repeatedly.
void initClientResources();
