// A database directory written beside its destination and moved into place
// only when every file is complete, so that a failure leaves an existing
// database exactly as it was and a reader never meets a half-written one.
#pragma once

#include <initializer_list>
#include <string>

class staged_dir {
  public:
    // Names the destination; nothing is created yet.
    explicit staged_dir(const char *dest);
    // Removes the staged directory unless it was moved into place.
    ~staged_dir();
    staged_dir(const staged_dir &) = delete;
    staged_dir &operator=(const staged_dir &) = delete;

    // Creates the staged directory next to the destination (in the same
    // parent directory, so that it can be renamed into place). With `from`,
    // the staged directory starts with links to (or copies of) every file of
    // that database but those named in `rewritten`: a file written in place
    // through a link would change the database it was linked from. 0, or -1
    // after an error report naming the destination.
    int create(const char *from = nullptr, std::initializer_list<const char *> rewritten = {});

    // Where the files are written.
    const char *path() const { return staged_.c_str(); }

    // Moves the staged directory into place; an existing destination is
    // replaced as a whole (atomically where the file system can swap two
    // names). 0, or -1 after an error report.
    int commit();

    // The destination's name in place of the staged directory's in the
    // calling thread's error report, for messages about a file.
    void name_destination_in_report() const;

  private:
    std::string dest_, staged_;
    bool committed_ = false;
};
