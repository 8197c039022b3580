// Controls made with their form names, as every page and dialog builds its
// form: tests and tools find the controls by these names.
#pragma once

#include <QString>
#include <QWidget>

#include <utility>

// new T(args..., parent), named name.
template <class T, class... Args>
T *namedControl(QWidget *parent, const char *name, Args &&...args)
{
    auto *control = new T(std::forward<Args>(args)..., parent);
    control->setObjectName(QString::fromLatin1(name));
    return control;
}
