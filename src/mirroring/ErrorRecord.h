#pragma once

// Call-site recording for classes derived from KSErrorHandler: the place of
// the record is the line that records it.
#define RFX_RECORD(code, arg1, arg2) RecordResult((code), (arg1), (arg2), __LINE__, __FILE__)
#define RFX_RECORD_OK() RecordResult(0, nullptr, nullptr, __LINE__, __FILE__)

// Log through the object's current Logger (an unopened one drops the line).
#define RFX_LOG(level, ...)                                                                                            \
    do {                                                                                                               \
        if (Logger* rfxLogger_ = GetLogger())                                                                          \
            rfxLogger_->Write(__FILE__, __LINE__, (level), __VA_ARGS__);                                               \
    } while (0)
