/*
 * Compares the page's error-code table with the engine's PELLAN_ERROR_CODES list, reading the page
 * file from the folder named by PELLAN_SOURCE_DIR.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "engine/frame/EngineStatus.h"

namespace {

// Pages name the service's error codes from the table in web/pellan-error-codes.js; it must say
// what the engine's table says, entry for entry.
TEST(ErrorCodeTable, PageTableMatchesTheEngineTable) {
    const char* source = std::getenv("PELLAN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream file(std::string(source) + "/web/pellan-error-codes.js");
    ASSERT_TRUE(file) << "web/pellan-error-codes.js is missing";
    std::stringstream text;
    text << file.rdbuf();
    const std::string content = text.str();

    // The table is the text from the frozen object literal up to the first "});" after it; each
    // "name: number," inside it becomes an entry.
    const std::size_t open = content.find("errorCodes = Object.freeze({");
    const std::size_t close = content.find("});", open);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const std::string table = content.substr(open, close - open);

    std::map<std::string, std::uint32_t> page;
    const std::regex entry(R"((\w+):\s*(\d+),)");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
         it != std::sregex_iterator(); ++it) {
        // emplace fails on a name that is already present, so a repeated name is reported.
        EXPECT_TRUE(page.emplace((*it)[1].str(), std::stoul((*it)[2].str())).second)
            << "twice in the page table: " << (*it)[1].str();
    }

    std::map<std::string, std::uint32_t> engine;
// Each entry of the engine's list adds its stringized name and its code. Comparing the two maps
// whole then catches a missing, extra or renumbered code.
#define PELLAN_ENTRY(name, code) engine.emplace(#name, code);
    PELLAN_ERROR_CODES(PELLAN_ENTRY)
#undef PELLAN_ENTRY

    EXPECT_EQ(page, engine);
}

}  // namespace
