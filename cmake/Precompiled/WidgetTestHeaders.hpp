// The tests of the windows: the core set and the widgets they drive. GCC takes it only where
// QT_WIDGETS_LIB is defined as here, so it serves the tests that link the widgets.
#pragma once

#include "TestHeaders.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QWidget>
