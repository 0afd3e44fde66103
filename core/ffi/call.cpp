#include "ffi/call.h"

#include "ffi/host_call.h"

#include <string>

namespace fm::ffi {

std::string panic_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? s : "Unknown panic!";
    } catch (...) {
        return "Unknown panic!";
    }
}

CoreError callback_failed(std::string_view why) {
    return CoreError::internal("callback failed: " + std::string(why));
}

}  // namespace fm::ffi
