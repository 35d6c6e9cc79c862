namespace marrowvale::datwriter_detail {}
