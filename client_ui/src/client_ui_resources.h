#pragma once

// The shell's compiled-in pictures (":/resources/...", ":/client/resources/...").
// A static library's resources are only linked when someone registers them:
// every class that shows one calls this first. Safe to call repeatedly.
void initClientUiResources();
