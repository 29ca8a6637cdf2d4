// GTK application shell: filled in next.
