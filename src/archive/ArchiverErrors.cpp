/*
 * Builds the self-extracting-archive error's message from its three values and keeps each value as
 * a readable field.
 */
#include "archive/ArchiverErrors.h"

ESfxNoRequiredFile::ESfxNoRequiredFile(const std::string& sourceFormat, const std::string& sfxKind,
                                       const std::string& requiredFile)
    : EArchiver(sourceFormat + " 書庫からの" + sfxKind + "自己解凍書庫の作成には '" + requiredFile +
                "' ファイルが必要です。"),
      SourceFormat(sourceFormat), SfxKind(sfxKind), RequiredFile(requiredFile) {}
