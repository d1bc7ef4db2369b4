#pragma once

// The compiled-in translations (":/language/i18n/..."). A static library's
// resources are only linked when someone registers them: whoever loads a
// translator calls this first. Safe to call repeatedly.
void initTranslationResources();
