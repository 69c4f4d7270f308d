// The fast-memory configuration record, filled from ORRERY_TACHRAM by the first library copy.
#include "foundation/singletons/TachramConfig.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/text/BoolWord.h"

#include <cstring>
#include <string>

static_assert(sizeof(Tachram::TachramConfig) == 4098, "the record is shared between library copies by layout");

namespace Tachram {

TachramConfig::TachramConfig() : fileName{}, enabled(false)
{
    std::string text;
    KVEnvironmentVariables::get_env_default("ORRERY_TACHRAM", text);
    if (text.empty())
        return;
    bool failed = false;
    const bool word = vq::parse_bool_word(text, &failed);
    if (!failed) {
        if (word) {
            std::strcpy(fileName, "Tachram.cfg");
            enabled = true;
        }
        return;
    }
    std::strncpy(fileName, text.c_str(), sizeof fileName - 1);
    enabled = true;
}

TachramConfig* TachramConfig::instance()
{
    static ProcessSingleton::Pointer<TachramConfig> pointer;
    return pointer.get();
}

} // namespace Tachram
