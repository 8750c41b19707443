#pragma once
#include <string_view>

namespace marovale::members {

// The stored settings of the built-in @everyone role in the canonical settings form:
// every right but move_members, not hoisted.
constexpr std::string_view everyone_seed_config() {
    return R"({"style":"solid","secondary":"#8ab7ff","icon":null,"hoist":false,"rights":{"view_channels":true,)"
           R"("send_messages":true,"mention_everyone":true,"connect_voice":true,"stream":true,"move_members":false}})";
}

}  // namespace marovale::members
