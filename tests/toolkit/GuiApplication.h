#pragma once

// Fonts need a Qt GUI application: one is made on the first call and lives until exit.
void ensureGuiApplication();
