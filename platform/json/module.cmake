qz_module(DEPS nlohmann_json::nlohmann_json)
