trevo_fuzz(reader)
