#pragma once

#include "playback/ErrorReport.h"

#include <QStringList>

// Collects what the error report would show, for as long as it lives.
class ErrorCatcher
{
public:
    ErrorCatcher()
    {
        before_ = ErrorReport::setSink([this](const QString& text) { shown << text; });
    }
    ~ErrorCatcher() { ErrorReport::setSink(std::move(before_)); }
    ErrorCatcher(const ErrorCatcher&) = delete;
    ErrorCatcher& operator=(const ErrorCatcher&) = delete;

    QStringList shown;

private:
    ErrorReport::Sink before_;
};
