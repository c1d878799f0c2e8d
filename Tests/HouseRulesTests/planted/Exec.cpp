// expect: exec() runs a nested event loop
void Window::askName()
{
    QDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        rename();
}
