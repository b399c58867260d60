/*
 * Hands out one of two function-local constants, each made on first use.
 */
#include "json/XJSONBoolean.h"

XJSONRef<XJSONBoolean> XJSONBoolean::from(bool value) {
    static XJSONBoolean yes(true);
    static XJSONBoolean no(false);
    return XJSONRef<XJSONBoolean>::adopt(value ? &yes : &no);
}
