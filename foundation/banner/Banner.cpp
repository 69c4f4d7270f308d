// Start-up banner.
#include "foundation/banner/Banner.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/text/TextHelpers.h"

#include <iostream>

namespace pyx {

// Builds the start-up text from the framework version, build date and notice, and writes it, or a
// validation-platform block, to a stream as two environment variables direct.
std::string bannerText()
{
    return "Orrery [" + vq::framework_version() + " (" + vq::build_date() + ")]\n" + vq::format_notice_lines() + "\n";
}

bool printBanner(std::ostream& out)
{
    // Tested first, so it wins when both variables are present.
    if (KVEnvironmentVariables::is_env_present("KV_PYX_DISABLE_BANNER"))
        return false;
    if (KVEnvironmentVariables::is_env_present("KV_PYX_PRINT_VALIDATION_PLATFORM_BANNER")) {
        out << vq::format_text_block("ZVT Target Model", vq::framework_version(), true, vq::build_date()) << "\n";
        out.flush();
        return true;
    }
    out << "\n" << bannerText() << "\n";
    out.flush();
    return true;
}

bool printBanner() { return printBanner(std::cout); }

} // namespace pyx
