// The Agents page.
