// The Activity page and its export.
