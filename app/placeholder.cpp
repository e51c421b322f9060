// Keeps the window library non-empty while a subsystem has no window yet.
