#pragma once

// The toolbar's label saying whether the window's connection is encrypted: symbol and title
// in the verdict's colour, with its tooltip. The window hides it while there is no verdict.

#include <QWidget>

#include <optional>

#include "Window/MainWindowRules.hpp"

class QLabel;

namespace pemo {

class EncryptionBadge final : public QWidget {
    Q_OBJECT

public:
    explicit EncryptionBadge(QWidget* parent = nullptr);

    void setVerdict(const std::optional<EncryptionVerdict>& verdict);
    const std::optional<EncryptionVerdict>& verdict() const { return m_verdict; }
    QLabel* title() const { return m_title; }

private:
    std::optional<EncryptionVerdict> m_verdict;
    QLabel* m_symbol;
    QLabel* m_title;
};

} // namespace pemo
