/*
 * Hands out the single process-wide null value, made on first use.
 */
#include "json/XJSONNull.h"

XJSONRef<XJSONNull> XJSONNull::shared() {
    static XJSONNull null;
    return XJSONRef<XJSONNull>::adopt(&null);
}
